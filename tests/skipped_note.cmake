# Run by CTest before and after the tests (see CTestCustom.cmake in the build
# tree), on the reasons that skipped tests leave in `skips`, one file each
# (tests/process.cpp). Before: removes the last run's. After: counts the
# tests that skipped for want of root's powers, whose reasons say so
# ("needs root", "... may not"), and names the command that runs them, as
# the run's last line; says nothing when none did.
#   cmake -Dskips=FOLDER "-Das_root=COMMAND" -Dstep=before|after -P skipped_note.cmake
file(GLOB records "${skips}/skip-*")
if(step STREQUAL "before")
  if(records)
    file(REMOVE ${records})
  endif()
  return()
endif()
set(count 0)
foreach(record IN LISTS records)
  file(READ "${record}" reason)
  if(reason MATCHES "needs root|may not")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 1)
  message(NOTICE "1 test was skipped because it needs root; to run it too: ${as_root}")
elseif(count GREATER 1)
  message(NOTICE "${count} tests were skipped because they need root; to run them too: ${as_root}")
endif()
