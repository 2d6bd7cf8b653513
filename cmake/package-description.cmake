# The package description: SETUP_PACKAGE names a package directory whose
# package.ini gives the setup program's fourteen built-in names (the
# sample package by default). tools/package.py reads it at configure time
# into the string table fragment names.rc, which installer.rc includes, and
# into PACKAGE_* variables for the package's layout. A bad description stops
# the configure step with the tool's message, which names the key. Editing
# package.ini, or adding files to the package directory, configures again.
set(SETUP_PACKAGE "${PROJECT_SOURCE_DIR}/packages/sample" CACHE PATH
    "The package directory whose package.ini gives the built-in names")
get_filename_component(PACKAGE_SOURCE_DIR "${SETUP_PACKAGE}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${PACKAGE_SOURCE_DIR}")
  message(FATAL_ERROR "SETUP_PACKAGE: ${PACKAGE_SOURCE_DIR} is not a directory")
endif()

set(PACKAGE_NAMES_RC ${CMAKE_CURRENT_BINARY_DIR}/names.rc)
set(PACKAGE_NAMES_CMAKE ${CMAKE_CURRENT_BINARY_DIR}/package_names.cmake)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/package.py configure
          ${PACKAGE_SOURCE_DIR} --rc ${PACKAGE_NAMES_RC} --cmake ${PACKAGE_NAMES_CMAKE}
  RESULT_VARIABLE package_result
  ERROR_VARIABLE package_message
  ERROR_STRIP_TRAILING_WHITESPACE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PACKAGE_SOURCE_DIR}/package.ini ${PACKAGE_SOURCE_DIR}
             ${PROJECT_SOURCE_DIR}/tools/package.py)
if(NOT package_result EQUAL 0)
  message(FATAL_ERROR "The package description is not usable:\n  ${package_message}")
endif()
if(package_message)
  message(WARNING "${package_message}")
endif()
include(${PACKAGE_NAMES_CMAKE})
message(STATUS "Package: ${PACKAGE_SOURCE_DIR} (${PACKAGE_ModemName})")
