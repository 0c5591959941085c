# Fills the man pages in for one install, so that they name its version,
# its group and the real places of its files. Included when CMake
# configures, for the prefix configured (the pages in the build tree's
# man/ folder), and again by the install, for the prefix installed into.
#   source: the man/ folder of the source tree
#   output: the folder the filled-in pages go to
#   prefix: the install's prefix
# and the layout that CMakeLists.txt writes into the build tree's
# man/layout.cmake.
set(PWPROMPT_PROGRAM_FILE "${prefix}/${layout_programs}/pwprompt")
set(PWPROMPT_PAUSE_FILE "${prefix}/${layout_helpers}/pause")
if(IS_ABSOLUTE "${layout_setting}")
  set(PWPROMPT_SETTING_FILE "${layout_setting}")
  set(PWPROMPT_SETTING_MAN ".IR ${layout_setting} ,\ncompiled in.")
  set(PWPROMPT_MOVED_MAN "")
else()
  # A relocatable tree: the path is the tree's own, which a moved tree keeps.
  set(PWPROMPT_SETTING_FILE "${prefix}/${layout_setting}")
  string(CONCAT PWPROMPT_SETTING_MAN ".IR ${PWPROMPT_SETTING_FILE} :\n.I ${layout_setting}\n"
                "in the program's own tree, the folder above the one that holds the\n"
                "executable, which a tree moved elsewhere keeps.")
  set(PWPROMPT_MOVED_MAN "A tree moved elsewhere finds its setting at the same place relative to its\nprograms,\n.IR ${layout_setting} .\n")
endif()
if(IS_ABSOLUTE "${layout_records}")
  set(PWPROMPT_STATE_FILE "${layout_records}")
else()
  set(PWPROMPT_STATE_FILE "${prefix}/${layout_records}")
endif()
# Roff takes a bare - for a hyphen, where commands need the minus sign.
string(REPLACE "-" "\\-" PWPROMPT_REPAIR_MAN "${layout_repair}")
foreach(variable PWPROMPT_PROGRAM_FILE PWPROMPT_PAUSE_FILE PWPROMPT_SETTING_FILE PWPROMPT_SETTING_MAN
                 PWPROMPT_STATE_FILE)
  string(REPLACE "-" "\\-" ${variable} "${${variable}}")
endforeach()
set(PWPROMPT_VERSION "${layout_version}")
set(PWPROMPT_GROUP "${layout_group}")
set(PWPROMPT_PROGRAM_MODE "${layout_program_mode}")
set(PWPROMPT_SETTING_MODE "${layout_setting_mode}")
set(PWPROMPT_RECORDS_MODE "${layout_records_mode}")
foreach(page pwprompt.1 pwprompt-passwd.1 pwprompt-admin.8)
  configure_file("${source}/${page}.in" "${output}/${page}" @ONLY)
endforeach()
