# installer.exe: PE32, GUI subsystem 4.0, our own entry, no mingw start-up
# code and no run-time library but msvcrt.dll.
add_executable(installer WIN32 ${SETUP_SOURCES})
add_dependencies(installer installer_res)
target_include_directories(installer PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(installer PROPERTIES OUTPUT_NAME installer SUFFIX .exe
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(installer PRIVATE
  -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections -fno-stack-protector -fno-threadsafe-statics
  -Wall -Wextra)
target_link_options(installer PRIVATE
  -nostartfiles -nostdlib -static-libgcc -s
  -Wl,-e,_SetupStartup -Wl,--gc-sections
  -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
  -Wl,--dynamicbase,--no-nxcompat
  ${INSTALLER_RES})
target_link_libraries(installer PRIVATE kernel32 user32 gdi32 advapi32 shell32 ole32 msvcrt uuid gcc)
