# `npm ci` of the workflow linter in INSTALL_DIR, from the package.json and package-lock.json in
# SOURCE_DIR, with npm's cache in INSTALL_DIR; STAMP is written once it has succeeded. npm's output
# goes to a log file, and a failure is one line that names it.
foreach(variable NPM SOURCE_DIR INSTALL_DIR STAMP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "install_linter.cmake: -D${variable}=... is missing")
  endif()
endforeach()

file(REMOVE ${STAMP})
file(MAKE_DIRECTORY ${INSTALL_DIR})
file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json DESTINATION ${INSTALL_DIR})
set(log ${INSTALL_DIR}/npm-ci.log)
# No package scripts: the linter is files to read, and nothing of it needs to run at install.
execute_process(
  COMMAND ${NPM} ci --cache ${INSTALL_DIR}/npm-cache --ignore-scripts --no-audit --no-fund
          --no-update-notifier
  WORKING_DIRECTORY ${INSTALL_DIR}
  OUTPUT_FILE ${log} ERROR_FILE ${log}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci of the workflow linter in ${INSTALL_DIR} failed (${result}); its output is in ${log}")
endif()
file(TOUCH ${STAMP})
