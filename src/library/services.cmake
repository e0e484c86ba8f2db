# Shared services of the library: settings accessors, keychain access,
# interface language, logo variants and error reporting.

set(VELLUMARK_BUILD_VERSION "" CACHE STRING
    "Build named in the error-reporting release name; empty: the commit of the source tree")
find_package(Git QUIET)

# The release name's build part follows the commit at every build, not only
# when the project is configured.
set(VELLUMARK_BUILD_VERSION_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/BuildVersion.h)
add_custom_target(vellumark_build_version
    COMMAND ${CMAKE_COMMAND}
        -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
        -D OUTPUT=${VELLUMARK_BUILD_VERSION_HEADER}
        -D GIT_EXECUTABLE=${GIT_EXECUTABLE}
        -D VELLUMARK_BUILD_VERSION=${VELLUMARK_BUILD_VERSION}
        -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildVersion.cmake
    BYPRODUCTS ${VELLUMARK_BUILD_VERSION_HEADER}
    COMMENT "Naming the build after the source tree's commit"
    VERBATIM)

vellumark_add_core_library(vellumark_services
    SOURCES
        ErrorReporting.cpp ErrorReporting.h
        KeychainHelper.cpp KeychainHelper.h
        LocalizationManager.cpp LocalizationManager.h
        LogoManager.cpp LogoManager.h
        SettingsAccessors.cpp SettingsAccessors.h
        StoredSettings.cpp StoredSettings.h
    LIBRARIES
        vellumark_library vellumark_storage vellumark_settings vellumark_keychain vellumark_reporting Qt6Keychain::Qt6Keychain
)
target_compile_definitions(vellumark_services PRIVATE VELLUMARK_SHORT_VERSION="${PROJECT_VERSION}")
add_dependencies(vellumark_services vellumark_build_version)
target_include_directories(vellumark_services PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

qt_add_resources(vellumark_services "library_strings"
    PREFIX "/strings/library"
    BASE strings
    FILES strings/en.json strings/es.json strings/fr.json strings/it.json strings/de.json)

qt_add_resources(vellumark_services "library_logos"
    PREFIX "/logos"
    BASE logos
    FILES logos/VellumarkLogo.svg logos/VellumarkLogo-Autumn.svg logos/VellumarkLogo-Christmas.svg)
