# Debian's JUCE uses the system's zlib, libpng and libjpeg instead of its bundled copies.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)

# Every JUCE_* flag lives on this one interface target; everything of ours links it.
add_library(vk_juce_flags INTERFACE)
target_compile_definitions(vk_juce_flags INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FLAC=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_JACK=0
    JUCE_ALSA=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_USE_XCURSOR=1
    JUCE_USE_XSHM=1
    JUCE_USE_XRENDER=0
    DONT_SET_USING_JUCE_NAMESPACE=1
    JUCE_APPLICATION_NAME_STRING="Vexley Kelm"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# The JUCE modules, compiled once. Their sources are added to this library only;
# include paths and module definitions are re-exported to whoever links it.
add_library(vk_juce STATIC)
target_link_libraries(vk_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
    PUBLIC
        vk_juce_flags
        PNG::PNG
        JPEG::JPEG
        ZLIB::ZLIB
        Threads::Threads
        ${CMAKE_DL_LIBS})
target_include_directories(vk_juce INTERFACE $<TARGET_PROPERTY:vk_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(vk_juce INTERFACE $<TARGET_PROPERTY:vk_juce,COMPILE_DEFINITIONS>)
set_target_properties(vk_juce PROPERTIES UNITY_BUILD OFF)
# JUCE's own sources are not ours to keep warning-free.
target_compile_options(vk_juce PRIVATE -w)
