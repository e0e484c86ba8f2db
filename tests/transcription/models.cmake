vellumark_add_test(whisper_model_manager_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WhisperModelManagerTest.cpp
    LIBRARIES vellumark_whisper_models vellumark_whisper)
