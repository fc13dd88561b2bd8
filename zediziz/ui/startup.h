// Zediziz runs only beside the main program: started by it with its main
// window's class name as the only argument, while it holds its instance
// lock; and only once.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "platform/instance_lock.h"

namespace zd {

enum class StartResult { Run, NoArgument, MainNotRunning, AlreadyRunning };

// arguments: the command line after the program's name. Shows the refusal
// message and returns why when Zediziz must not run; otherwise takes
// Zediziz's own lock and fills mainClass.
StartResult CheckStartup(const QStringList& arguments, zr::InstanceLock& ownLock, QString& mainClass,
                         const std::string& lockFolder = {});

}  // namespace zd
