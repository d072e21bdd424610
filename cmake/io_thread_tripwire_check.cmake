# Run as a test after the end-to-end shards (cmake -DLOG=<file> -P this file): fails when a server
# they started reported a SQLite statement stepped on an io thread. Each report is the statement's
# first words and the stack's frames; `addr2line -f -C -e <binary> <address>...` names them.
if(EXISTS "${LOG}")
  file(READ "${LOG}" reported)
  string(FIND "${reported}" "KORVANE_IO_THREAD_SQLITE" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "SQLite stepped on an io thread by the servers of the end-to-end tests:\n${reported}")
  endif()
endif()
