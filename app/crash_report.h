// The crash report written when the program dies on a fatal signal: the
// signal and a backtrace, in a file named after the computer and the local
// time, in the current directory. The user is asked first whether to send
// the report; the question runs in a fresh copy of the program, since nothing
// that touches windows may run inside a signal handler.
#pragma once

#include <string>

namespace app {

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
// programPath: this executable, started with "--crash-question FILE" to ask.
// With ask false the report is written without a question (tests).
void InstallCrashHandler(const std::string& programPath, bool ask = true);

// The question, run as "zarorura --crash-question FILE": asks "Application has
// encountered an error. Do you want to send error report."; No deletes the
// report. Returns the exit status.
int RunCrashQuestion(const std::string& reportPath);

}  // namespace app
