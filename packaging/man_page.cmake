# Makes the manual page of zarorura-cli from its --help (help2man), with a
# COMMANDS section holding each subcommand's own --help, and compresses it.
# Run as: cmake -DCLI=... -DHELP2MAN=... -DGZIP=... -DOUT=....1.gz -P man_page.cmake
foreach(variable CLI HELP2MAN GZIP OUT)
  if(NOT ${variable})
    message(FATAL_ERROR "man_page.cmake: ${variable} not set")
  endif()
endforeach()

# A sanitizer build's leak report at exit would fail the run for nothing.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
get_filename_component(cli_folder "${CLI}" DIRECTORY)
get_filename_component(cli_name "${CLI}" NAME)
# Run by name so that the usage lines read "zarorura-cli", not the build path.
set(ENV{PATH} "${cli_folder}:$ENV{PATH}")

set(subcommands volumes search carve list cat recover)
set(include_text "[COMMANDS]\nEach command has its own options; \\fBzarorura\\-cli\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR prints them.\n")
foreach(command ${subcommands})
  # help2man formats each command's --help as a page of its own; its body,
  # from the synopsis on, becomes one subsection here.
  execute_process(COMMAND ${HELP2MAN} --no-info "--help-option=${command} --help" ${cli_name}
                  OUTPUT_VARIABLE page RESULT_VARIABLE status)
  string(FIND "${page}" "\n.SH SYNOPSIS\n" synopsis)
  if(NOT status EQUAL 0 OR synopsis LESS 0)
    message(FATAL_ERROR "help2man on ${cli_name} ${command} --help failed: ${status}")
  endif()
  math(EXPR synopsis "${synopsis} + 14")
  string(SUBSTRING "${page}" ${synopsis} -1 body)
  string(REPLACE "\n.SH DESCRIPTION\n" "\n.PP\n" body "${body}")
  string(REPLACE "\n.SH OPTIONS\n" "\n.PP\n\\fBOptions:\\fR\n" body "${body}")
  string(REGEX REPLACE "\n\\.SS \"([^\"\n]*)\"\n" "\n.PP\n\\\\fB\\1\\\\fR\n" body "${body}")
  string(APPEND include_text ".SS ${command}\n.PP\n${body}")
endforeach()
string(APPEND include_text
  "[SEE ALSO]\nThe desktop programs zarorura and zediziz run the same engine.\n"
  "README.md in share/doc/zarorura (under /usr for the Debian package) is the whole manual; formats/ beside it describes the on-disk formats.\n")

get_filename_component(out_folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_folder}")
string(REGEX REPLACE "\\.gz$" "" page "${OUT}")
file(WRITE "${page}.include" "${include_text}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1
          "--name=read-only recovery of files from damaged or reformatted disks"
          "--include=${page}.include" "--output=${page}" ${cli_name}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${status}")
endif()
# -n: no name or time stamp in the archive, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -f "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed: ${status}")
endif()
