# The Win32 target: the same system sources against the real <windows.h> and platform/win32/,
# giving KeybdR810.exe and SetupR810.dll, plus the programs the Wine tests run. The simulated
# handheld, the scenarios and the GoogleTest suites belong to the default target only.
set(KEYBD_WIN32_OPTIONS ${KEYBD_WARNINGS} -municode)
set(KEYBD_WIN32_LINK -static -municode)

file(GLOB WIN32_LAYER_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
add_library(win32layer STATIC ${WIN32_LAYER_SOURCES} platform/regkey.cpp)
target_include_directories(win32layer PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(win32layer PRIVATE ${KEYBD_WIN32_OPTIONS})
target_link_libraries(win32layer PUBLIC user32 gdi32 winmm advapi32 shell32)

file(GLOB HOST_SOURCES CONFIGURE_DEPENDS
  shell/*.cpp link/*.cpp keys/*.cpp settings/*.cpp indicator/*.cpp indicator/desktop/*.cpp)
add_executable(KeybdR810 WIN32 ${HOST_SOURCES} app/win32_main.cpp)
target_include_directories(KeybdR810 PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(KeybdR810 PRIVATE ${KEYBD_WIN32_OPTIONS})
target_link_options(KeybdR810 PRIVATE ${KEYBD_WIN32_LINK})
target_link_libraries(KeybdR810 PRIVATE win32layer)

file(GLOB SETUP_SOURCES CONFIGURE_DEPENDS setup/*.cpp)
add_library(SetupR810 SHARED ${SETUP_SOURCES} setup/SetupR810.def)
target_include_directories(SetupR810 PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(SetupR810 PRIVATE ${KEYBD_WIN32_OPTIONS})
target_link_options(SetupR810 PRIVATE ${KEYBD_WIN32_LINK})
target_link_libraries(SetupR810 PRIVATE win32layer)
set_target_properties(SetupR810 PROPERTIES PREFIX "")

# The Windows installer (NSIS, Debian package nsis): build-win32/KeybdR810-setup.exe, when
# makensis is there.
find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(KEYBD_INSTALLER ${CMAKE_BINARY_DIR}/KeybdR810-setup.exe)
  add_custom_command(OUTPUT ${KEYBD_INSTALLER}
    COMMAND ${MAKENSIS} -V2 -DBUILD_DIR=$<TARGET_FILE_DIR:KeybdR810> -DOUT_FILE=${KEYBD_INSTALLER}
            ${CMAKE_SOURCE_DIR}/dist/win32/KeybdR810.nsi
    DEPENDS KeybdR810 SetupR810 ${CMAKE_SOURCE_DIR}/dist/win32/KeybdR810.nsi
    COMMENT "Windows installer KeybdR810-setup.exe")
  add_custom_target(installer ALL DEPENDS ${KEYBD_INSTALLER})
endif()

enable_testing()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/wine/CMakeLists.txt)
  add_subdirectory(tests/wine)
endif()

