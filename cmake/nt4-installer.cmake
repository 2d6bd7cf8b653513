# installer.exe for Windows NT 4.0: PE32 i386, GUI subsystem 4.0, our own
# entry (SetupStartup), no mingw start-up code, no libgcc DLL, and no run-time
# library but the system's msvcrt.dll. Everything is tuned for size: the
# program with its resources must stay small enough for a diskette package.

# The linker takes resources as a COFF object: convert the shared .res, with
# the icon groups that come from one .ico file (107 and 108) sharing their
# images instead of carrying two copies of them.
find_program(NT4_WINDRES NAMES i686-w64-mingw32-windres REQUIRED)
set(INSTALLER_SHARED_RES ${CMAKE_CURRENT_BINARY_DIR}/installer_shared.res)
set(INSTALLER_RES_OBJ ${CMAKE_CURRENT_BINARY_DIR}/installer_res.o)
add_custom_command(
  OUTPUT ${INSTALLER_RES_OBJ}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/share_icons.py
          ${INSTALLER_RES} ${INSTALLER_SHARED_RES}
  COMMAND ${NT4_WINDRES} -J res -O coff -i ${INSTALLER_SHARED_RES} -o ${INSTALLER_RES_OBJ}
  DEPENDS ${INSTALLER_RES} ${PROJECT_SOURCE_DIR}/tools/share_icons.py
  COMMENT "Converting installer.res to a COFF object")
set_source_files_properties(${INSTALLER_RES_OBJ} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

# installer.exe, and installer-traced.exe: the same sources through the call
# layer (src/calls.table, docs/calls.md) over the system's DLLs, which writes
# the call trace (WINSIM_TRACE) and fails a call on request (WINSIM_FAIL).
# The traced program goes into no package; installer.exe is built exactly
# as without it.
add_executable(installer WIN32 ${SETUP_SOURCES} ${INSTALLER_RES_OBJ})
set_target_properties(installer PROPERTIES OUTPUT_NAME installer SUFFIX .exe
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_executable(installer-traced WIN32 ${SETUP_SOURCES} ${INSTALLER_RES_OBJ} ${CALLS_LAYER_SOURCE}
               ${PROJECT_SOURCE_DIR}/winsim/trace/writer.cpp
               ${PROJECT_SOURCE_DIR}/winsim/trace/windows.cpp)
add_dependencies(installer-traced installer_res calls_layer)
target_include_directories(installer-traced PRIVATE ${CALLS_INCLUDES})
target_compile_definitions(installer-traced PRIVATE WINSIM_TRACE_CALLS)
set_target_properties(installer-traced PROPERTIES OUTPUT_NAME installer-traced SUFFIX .exe
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

foreach(program installer installer-traced)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/src)

  # Headers describe the NT 4.0 interface only, so that a call NT 4.0 lacks
  # fails to compile where the headers guard it; printf-like functions are the
  # ones msvcrt.dll exports, not mingw's own replacements.
  target_compile_definitions(${program} PRIVATE
    WINVER=0x0400 _WIN32_WINNT=0x0400 _WIN32_IE=0x0300
    __USE_MINGW_ANSI_STDIO=0 __MSVCRT_VERSION__=0x0400)

  target_compile_options(${program} PRIVATE
    -Os -flto -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fno-stack-protector -fno-threadsafe-statics
    -fno-ident -fomit-frame-pointer -fno-stack-check
    -Wall -Wextra)

  # No -fdata-sections: with it mingw's gcc puts zero-initialised variables in
  # .data$NAME sections, stored in the file, instead of .bss.
  #
  # -nostartfiles -nostdlib: no crt2.o, no libmingw32/libmingwex; only the
  # import libraries named below and libgcc.a (static: stack probes, 64-bit
  # division). No relocations (an .exe always loads at its base on NT 4.0),
  # no DllCharacteristics bits (NT 4.0 predates them), symbols stripped.
  target_link_options(${program} PRIVATE
    -Os -flto -nostartfiles -nostdlib -static-libgcc -s
    -Wl,-e,_SetupStartup -Wl,--gc-sections
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
    -Wl,--disable-dynamicbase -Wl,--disable-nxcompat -Wl,--disable-tsaware
    -Wl,--disable-reloc-section
    -Wl,--no-insert-timestamp)
  target_link_libraries(${program} PRIVATE
    kernel32 user32 gdi32 advapi32 shell32 ole32 msvcrt uuid gcc)
endforeach()
add_dependencies(installer installer_res)

# installer.exe imports exactly what the table of calls lists: a call added
# to the sources without a row fails the build here.
add_custom_command(TARGET installer POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_imports.py
          --objdump ${CMAKE_OBJDUMP} --table ${CALLS_TABLE} $<TARGET_FILE:installer>
  COMMENT "Checking installer.exe's imports against calls.table"
  VERBATIM)
