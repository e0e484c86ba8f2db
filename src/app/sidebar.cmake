# The library sidebar's rules without widgets: reconciliation with the export
# folders, folders, statistics, rows and the welcome view's drop.
vellumark_add_core_library(vellumark_sidebar
    SOURCES
        LibraryReconciliation.cpp LibraryReconciliation.h
        ExportLocationLookup.cpp ExportLocationLookup.h
        FolderRules.cpp FolderRules.h
        LectureRowPresentation.cpp LectureRowPresentation.h
        LectureThumbnailLoader.cpp LectureThumbnailLoader.h
        LibraryReconciler.cpp LibraryReconciler.h
        SidebarFolderActions.cpp SidebarFolderActions.h
        SidebarMenu.cpp SidebarMenu.h
        StatisticsFormat.cpp StatisticsFormat.h
        WelcomeDrop.cpp WelcomeDrop.h
    LIBRARIES vellumark_library vellumark_storage vellumark_services vellumark_export vellumark_media
        vellumark_shell
)

qt_add_resources(vellumark_sidebar "sidebar_strings"
    PREFIX "/strings/sidebar"
    BASE sidebar/strings
    FILES sidebar/strings/en.json sidebar/strings/es.json sidebar/strings/fr.json sidebar/strings/it.json sidebar/strings/de.json)

# The sidebar's and the welcome view's widgets.
target_sources(vellumark_ui PRIVATE
    InlineNameEditor.cpp InlineNameEditor.h
    LibraryRowPainter.cpp LibraryRowPainter.h
    SidebarMenuBuilder.cpp SidebarMenuBuilder.h
    StatisticsFooterView.cpp StatisticsFooterView.h
    WelcomeDropFilter.cpp WelcomeDropFilter.h)
