vellumark_add_test(storage_tests
    SOURCES
        AppPathsTest.cpp
        LongNamesTest.cpp
        LectureFileCacheTest.cpp
        ExportDirectoryWatcherTest.cpp
        DeduplicationServiceTest.cpp
        StoredTranscriptTest.cpp
    LIBRARIES vellumark_storage)
