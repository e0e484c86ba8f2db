# The library sidebar's rules without widgets: reconciliation with the export
# folders, folders, statistics, rows and the welcome view's drop.
vellumark_add_core_library(vellumark_sidebar
    SOURCES
        LibraryReconciliation.cpp LibraryReconciliation.h
        FolderRules.cpp FolderRules.h
        LibraryReconciler.cpp LibraryReconciler.h
        SidebarMenu.cpp SidebarMenu.h
    LIBRARIES vellumark_library vellumark_storage vellumark_services vellumark_export
)
