# The library sidebar's rules without widgets: reconciliation with the export
# folders, folders, statistics, rows and the welcome view's drop.
vellumark_add_core_library(vellumark_sidebar
    SOURCES
        LibraryReconciliation.cpp LibraryReconciliation.h
        FolderRules.cpp FolderRules.h
        LectureRowPresentation.cpp LectureRowPresentation.h
        LectureThumbnailLoader.cpp LectureThumbnailLoader.h
        LibraryReconciler.cpp LibraryReconciler.h
        SidebarMenu.cpp SidebarMenu.h
        StatisticsFormat.cpp StatisticsFormat.h
        WelcomeDrop.cpp WelcomeDrop.h
    LIBRARIES vellumark_library vellumark_storage vellumark_services vellumark_export vellumark_media
)
