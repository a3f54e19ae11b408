# Warnings for our own code.
add_library(vk_warnings INTERFACE)
target_compile_options(vk_warnings INTERFACE -Wall -Wextra)

set(VK_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Vexley Kelm.app")
set(VK_APP_EXECUTABLE "${VK_BUNDLE_DIR}/Contents/MacOS/Vexley Kelm")
set(VK_HELPERS_DIR "${VK_BUNDLE_DIR}/Contents/Helpers")
file(MAKE_DIRECTORY "${VK_HELPERS_DIR}")

# The desktop's Secret Service keeps the session's keychain item.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Pictures from outside are decoded with libspng, which reports a damaged PNG as an error.
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
# GIF pictures are decoded with giflib, which lets the declared sizes be checked first.
find_package(GIF REQUIRED)
# Expat reads XML from outside without recursing (settings, Info.plist, logos).
find_package(expat CONFIG REQUIRED)
# libcrypto hashes downloads with the processor's SHA instructions.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

configure_file(cmake/BuildConfig.h.in "${CMAKE_BINARY_DIR}/generated/BuildConfig.h" @ONLY)

# What the privileged helpers run, and nothing more: they run as root for any user, so none of
# the app's networking, backend, analytics or elevation code may be in them (juce_core, which
# they link, brings its own socket and web-stream classes).
set(VK_HELPER_CORE_SOURCES
    src/install/PrivilegedFiles.cpp src/install/HelperStart.cpp src/install/StagingRoots.cpp
    src/install/Destinations.cpp src/backend/reading/Json.cpp src/platform/SystemRoot.cpp)
add_library(vk_helper_core STATIC ${VK_HELPER_CORE_SOURCES})
target_include_directories(vk_helper_core PUBLIC src)
target_link_libraries(vk_helper_core PUBLIC vk_juce PRIVATE vk_warnings)

# Backend services, installation engine and the non-GUI platform layers: no juce_gui_* here.
file(GLOB VK_CORE_SOURCES CONFIGURE_DEPENDS
    src/backend/*.cpp src/install/*.cpp src/platform/*.cpp)
foreach(source IN LISTS VK_HELPER_CORE_SOURCES)
    list(REMOVE_ITEM VK_CORE_SOURCES "${CMAKE_SOURCE_DIR}/${source}")
endforeach()
# The wire format between the app and its logo renderer, which links nothing else of the app.
list(REMOVE_ITEM VK_CORE_SOURCES "${CMAKE_SOURCE_DIR}/src/backend/LogoProtocol.cpp")
add_library(vk_logo_protocol STATIC src/backend/LogoProtocol.cpp)
target_link_libraries(vk_logo_protocol PRIVATE vk_warnings)
add_library(vk_core STATIC ${VK_CORE_SOURCES})
target_include_directories(vk_core PUBLIC src "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(vk_core PUBLIC vk_helper_core vk_logo_protocol)
# libcrypto is opened at the first hash and libsecret at the first keychain call, not at
# launch: only their headers are needed here.
target_link_libraries(vk_core PUBLIC vk_juce PRIVATE vk_warnings PkgConfig::SPNG GIF::GIF expat::expat)
target_include_directories(vk_core PRIVATE ${LIBSECRET_INCLUDE_DIRS} ${OPENSSL_INCLUDE_DIR})
foreach(extra IN LISTS VK_CORE_EXTRA_LIBS)
    target_link_libraries(vk_core PUBLIC ${extra})
endforeach()

# Embedded fonts, icons, pictures and the intro sound.
file(GLOB_RECURSE VK_RESOURCE_FILES CONFIGURE_DEPENDS
    src/resources/*.ttf src/resources/*.otf src/resources/*.svg
    src/resources/*.png src/resources/*.jpg src/resources/*.wav)
if(VK_RESOURCE_FILES)
    juce_add_binary_data(vk_assets HEADER_NAME BinaryData.h NAMESPACE BinaryData
        SOURCES ${VK_RESOURCE_FILES})
    set_target_properties(vk_assets PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

# Interface kit, pages, the shell and the GUI platform layers.
file(GLOB VK_GUI_SOURCES CONFIGURE_DEPENDS
    src/ui/*.cpp src/pages/*.cpp src/app/*.cpp src/platform/gui/*.cpp src/platform/animation/*.cpp)
list(FILTER VK_GUI_SOURCES EXCLUDE REGEX ".*/src/app/Main\\.cpp$")
add_library(vk_gui STATIC ${VK_GUI_SOURCES})
find_package(X11 REQUIRED)
# fontconfig's cache tells which folders hold JUCE's default faces.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(vk_gui PUBLIC vk_core X11::X11 X11::Xext PRIVATE vk_warnings PkgConfig::FONTCONFIG)
if(TARGET vk_assets)
    target_link_libraries(vk_gui PUBLIC vk_assets)
endif()

# The logo renderer, beside the helper tools in the bundle: JUCE's drawing and the SVG reader,
# none of the app's networking, keychain, analytics or settings. Its drawing is a library of
# its own for the fuzzer.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
add_library(vk_logo_drawing STATIC src/renderer/Drawing.cpp)
target_include_directories(vk_logo_drawing PUBLIC src)
target_link_libraries(vk_logo_drawing PUBLIC vk_juce vk_logo_protocol PRIVATE vk_warnings)
add_executable(LogoRenderer src/renderer/Main.cpp src/renderer/Sandbox.cpp src/platform/gui/FontFolders.cpp)
target_link_libraries(LogoRenderer PRIVATE vk_logo_drawing vk_warnings PkgConfig::SECCOMP PkgConfig::FONTCONFIG)
set_target_properties(LogoRenderer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VK_HELPERS_DIR}")

# The application, laid out as a bundle.
add_executable(vk_app src/app/Main.cpp)
target_link_libraries(vk_app PRIVATE vk_gui vk_warnings)
set_target_properties(vk_app PROPERTIES
    OUTPUT_NAME "Vexley Kelm"
    RUNTIME_OUTPUT_DIRECTORY "${VK_BUNDLE_DIR}/Contents/MacOS")
add_dependencies(vk_app LogoRenderer)

# The privileged helper tools, each in its own folder under helpers/.
file(GLOB VK_HELPER_DIRS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/helpers/*")
foreach(dir IN LISTS VK_HELPER_DIRS)
    if(IS_DIRECTORY "${dir}")
        get_filename_component(helper "${dir}" NAME)
        file(GLOB helper_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
        if(helper_sources)
            add_executable(${helper} ${helper_sources})
            target_link_libraries(${helper} PRIVATE vk_helper_core vk_warnings)
            set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VK_HELPERS_DIR}")
            add_dependencies(vk_app ${helper})
        endif()
    endif()
endforeach()
