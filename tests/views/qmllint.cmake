# Runs qmllint over every QML file of VIEWS_DIR with IMPORT_PATHS (the build's, where the module's qmltypes
# are, and Qt's) and fails on any message: a warning, or a note that goes with one.
file(GLOB views ${VIEWS_DIR}/*.qml)
set(imports)
foreach(path IN LISTS IMPORT_PATHS)
  list(APPEND imports -I ${path})
endforeach()
execute_process(COMMAND ${QMLLINT} --bare ${imports} ${views}
                WORKING_DIRECTORY ${VIEWS_DIR}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "qmllint (exit ${result}):\n${output}")
endif()
