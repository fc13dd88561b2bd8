// Each subcommand registers itself on the application.
#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// Set by the subcommand that ran; main returns it.
inline int exitStatus = 0;

void AddVolumesCommand(CLI::App& app);
void AddCarveCommand(CLI::App& app);
void AddListCommand(CLI::App& app);
void AddCatCommand(CLI::App& app);
void AddSearchCommand(CLI::App& app);

}  // namespace cli
