vellumark_add_core_library(vellumark_storage
    SOURCES
        AppPaths.cpp AppPaths.h
        LectureFileCache.cpp LectureFileCache.h
        PlayerRewrapCache.cpp PlayerRewrapCache.h
        StoredTranscript.cpp StoredTranscript.h
        ExportDirectoryWatcher.cpp ExportDirectoryWatcher.h
        DeduplicationService.cpp DeduplicationService.h
    LIBRARIES vellumark_library vellumark_settings vellumark_fswatch
)
