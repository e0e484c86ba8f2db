# The library's shared services. Keychain cases need a Secret Service on the
# session bus (`make test` provides one).
vellumark_add_test(services_tests
    SOURCES
        ErrorReportingTest.cpp
        KeychainHelperTest.cpp
        LocalizationManagerTest.cpp
        LogoManagerTest.cpp
        SettingsAccessorsTest.cpp
    LIBRARIES vellumark_services Qt6::Svg)
target_compile_definitions(services_tests PRIVATE
    VELLUMARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELLUMARK_PROJECT_VERSION="${PROJECT_VERSION}"
    VELLUMARK_BUILD_VERSION_SETTING="${VELLUMARK_BUILD_VERSION}")
