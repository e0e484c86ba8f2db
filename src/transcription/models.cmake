# The Whisper model manager: catalogue, selection, the loaded recognizer,
# downloads and update checks.
vellumark_add_core_library(vellumark_whisper_models
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/WhisperModelError.cpp ${CMAKE_CURRENT_LIST_DIR}/WhisperModelError.h
        ${CMAKE_CURRENT_LIST_DIR}/WhisperModelManager.cpp ${CMAKE_CURRENT_LIST_DIR}/WhisperModelManager.h
    LIBRARIES vellumark_recognizer vellumark_modelhub vellumark_settings
)
qt_add_resources(vellumark_whisper_models "whisper_model_strings"
    PREFIX "/strings/whisper-models"
    BASE ${CMAKE_CURRENT_LIST_DIR}/model-strings
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/model-strings/en.json ${CMAKE_CURRENT_LIST_DIR}/model-strings/es.json
        ${CMAKE_CURRENT_LIST_DIR}/model-strings/fr.json ${CMAKE_CURRENT_LIST_DIR}/model-strings/it.json
        ${CMAKE_CURRENT_LIST_DIR}/model-strings/de.json)
