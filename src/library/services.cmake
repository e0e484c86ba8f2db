# Shared services of the library: settings accessors, keychain access,
# interface language, logo variants and error reporting.

set(VELLUMARK_BUILD_VERSION "" CACHE STRING "Build number shown in the error-reporting release name")

vellumark_add_core_library(vellumark_services
    SOURCES
        ErrorReporting.cpp ErrorReporting.h
        KeychainHelper.cpp KeychainHelper.h
        LocalizationManager.cpp LocalizationManager.h
        LogoManager.cpp LogoManager.h
        SettingsAccessors.cpp SettingsAccessors.h
    LIBRARIES
        vellumark_library vellumark_storage vellumark_settings vellumark_keychain vellumark_reporting Qt6Keychain::Qt6Keychain
)
target_compile_definitions(vellumark_services PRIVATE
    VELLUMARK_SHORT_VERSION="${PROJECT_VERSION}"
    VELLUMARK_BUILD_VERSION="${VELLUMARK_BUILD_VERSION}")

qt_add_resources(vellumark_services "library_strings"
    PREFIX "/strings/library"
    BASE strings
    FILES strings/en.json strings/es.json strings/fr.json strings/it.json strings/de.json)

qt_add_resources(vellumark_services "library_logos"
    PREFIX "/logos"
    BASE logos
    FILES logos/VellumarkLogo.svg logos/VellumarkLogo-Autumn.svg logos/VellumarkLogo-Christmas.svg)
