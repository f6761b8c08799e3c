# Installs the build into a fresh prefix and runs the installed executable from there: its help,
# the built-in scenario, and a scenario that loads the installed SetupR810. The prefix is then
# moved, so nothing may point back into the build tree or at the first prefix.
# Arguments: -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-moved)

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${ARGN} exited with ${code}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_text text needle what)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no '${needle}' in:\n${text}")
  endif()
endfunction()

run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
foreach(f bin/KeybdR810 share/man/man1/KeybdR810.1 share/doc/keybdr810/README.md
          share/doc/keybdr810/scenarios.md share/doc/keybdr810/event-log.md lib/systemd/system/keybdr810@.service)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB libs ${PREFIX}/lib*/keybdr810/libhandheld.so ${PREFIX}/lib*/*/keybdr810/libhandheld.so)
file(GLOB setup ${PREFIX}/lib*/keybdr810/SetupR810.so ${PREFIX}/lib*/*/keybdr810/SetupR810.so)
if(NOT libs OR NOT setup)
  message(FATAL_ERROR "libhandheld.so or SetupR810.so not installed below ${PREFIX}")
endif()
file(READ ${PREFIX}/lib/systemd/system/keybdr810@.service unit)
expect_text("${unit}" "ExecStart=${PREFIX}/bin/KeybdR810 --tty /dev/%I" "the unit")

# Moved: the executable must find its libraries relative to itself.
file(RENAME ${PREFIX} ${PREFIX}-moved)
set(exe ${PREFIX}-moved/bin/KeybdR810)

run_checked(${exe} --help)
expect_text("${out}" "Usage: KeybdR810" "--help")
expect_text("${out}" "--record FILE" "--help")

run_checked(${exe} --log -)
expect_text("${out}" "program.exit name=\"KeybdR810\" pid=1 code=0" "the built-in scenario")

run_checked(${exe} --monitor)
expect_text("${out}" "Typed:\n  hiHi 5, 2+3" "the built-in scenario's monitor")

file(WRITE ${PREFIX}-moved/install.txt "start\ninstall\nexpect program.exit name=\"KeybdR810\" code=0\n")
run_checked(${exe} --scenario ${PREFIX}-moved/install.txt --log -)
get_filename_component(setup_moved "${setup}" NAME)
expect_text("${out}" "installer.load path=\"${PREFIX}-moved/" "the install verb")
expect_text("${out}" "/keybdr810/SetupR810.so\" result=1" "the install verb")

file(REMOVE_RECURSE ${PREFIX}-moved)
