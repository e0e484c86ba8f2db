/*
 * Builds the Cache settings pane on top of a CacheSettingsModel. The pane has a header, then
 * either a loading row, an empty state, or a scrolling file list with a footer. The view keeps no
 * file state of its own: every model signal and every language change calls rebuild(), which
 * clears the layout and builds it again from the model. The folder is listed again each time the
 * pane is shown. Row buttons call the model directly, and remove-all does so only after a
 * confirmation dialog.
 */
#include "settings/CacheSettingsView.h"

#include "import/URLDownloadService.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"
#include "settings/CacheSettingsModel.h"
#include "settings/PaneWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vellumark {

using namespace vellumark::ui;
using panes::textLabel;

namespace {

// The store is held through a QPointer. Once the store is destroyed, the query reports lectures
// that cannot be read, and the model then protects every file instead of deleting any.
CacheSettingsModel::MediaPathsQuery mediaPathsOf(LibraryStore* store)
{
    QPointer<LibraryStore> guarded(store);
    return [guarded]() -> std::optional<QStringList> {
        if (!guarded)
            return std::nullopt;
        QStringList paths;
        for (const Lecture* lecture : guarded->lectures()) {
            // A lecture without a local file contributes no path.
            if (const std::optional<QString> path = lecture->localFilePath())
                paths.append(*path);
        }
        return paths;
    };
}

} // namespace

CacheSettingsView::CacheSettingsView(LibraryStore* store, QWidget* parent)
    : CacheSettingsView(store, URLDownloadService::shared(), CacheSettingsModel::defaultDownloadsDirectory(), parent)
{
}

CacheSettingsView::CacheSettingsView(LibraryStore* store, URLDownloadService& downloads,
                                     const QString& downloadsFolder, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CacheSettingsView"));
    setFixedSize(460, 420);
    // The download service is guarded the same way. Once it is gone, the query reports that no
    // download is running.
    QPointer<URLDownloadService> service(&downloads);
    m_model = new CacheSettingsModel(downloadsFolder, mediaPathsOf(store), [service]() -> std::optional<QString> {
        return service ? service->runningDownloadStem() : std::nullopt;
    }, this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(m_model, &CacheSettingsModel::cachedFilesChanged, this, &CacheSettingsView::rebuild);
    connect(m_model, &CacheSettingsModel::isLoadingChanged, this, &CacheSettingsView::rebuild);
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &CacheSettingsView::rebuild);
    // The first build shows the loading state, because the model starts with isLoading true.
    rebuild();
}

void CacheSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The call is queued, so the pane is shown before the synchronous folder scan and protection
    // checks run.
    QMetaObject::invokeMethod(m_model, &CacheSettingsModel::loadCachedFiles, Qt::QueuedConnection);
}

void CacheSettingsView::confirmRemoveAll()
{
    // With nothing removable, no dialog opens. The footer button is disabled in that case as well.
    if (m_model->removableFiles().isEmpty())
        return;
    // The confirmation title is used both as the window title and as the main text.
    auto* dialog = new QMessageBox(QMessageBox::Warning, m_model->confirmTitle(), m_model->confirmTitle(),
                                   QMessageBox::NoButton, this);
    dialog->setObjectName(QStringLiteral("removeAllConfirmation"));
    dialog->setInformativeText(m_model->confirmMessage());
    QPushButton* remove = dialog->addButton(m_model->confirmButtonTitle(), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmRemoveAll"));
    dialog->addButton(localized(QStringLiteral("import.duplicate.cancel")), QMessageBox::RejectRole);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Removal runs only from the destructive button. Cancel just closes the dialog, which then
    // deletes itself.
    connect(remove, &QPushButton::clicked, m_model, &CacheSettingsModel::removeAllRemovable);
    dialog->open();
}

void CacheSettingsView::rebuild()
{
    // Updates are held off while the old widgets are removed and the new ones added, so the pane
    // is never repainted half built.
    setUpdatesEnabled(false);
    panes::clearLayout(m_layout);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->setSpacing(8);
    header->addWidget(textLabel(localized(QStringLiteral("settings.cache.title")), TextStyle::headline));
    header->addWidget(panes::wrappingLabel(localized(QStringLiteral("settings.cache.description")), TextStyle::caption));
    const QList<CachedFile>& files = m_model->cachedFiles();
    // The status line appears only after loading has finished and only when there are files.
    if (m_model->isLoading()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(panes::spinner(10));
        row->addWidget(textLabel(localized(QStringLiteral("settings.cache.calculating")), TextStyle::caption,
                                 ColorToken::secondary));
        row->addStretch(1);
        header->addLayout(row);
    } else if (!files.isEmpty()) {
        QLabel* status = textLabel(m_model->fileCountText() + QStringLiteral("  \u00B7  ")
                                       + CacheSettingsModel::byteCountText(m_model->totalSize()),
                                   TextStyle::callout, ColorToken::secondary);
        status->setObjectName(QStringLiteral("cacheStatusLine"));
        header->addWidget(status);
    }
    m_layout->addLayout(header);

    if (m_model->isLoading()) {
        m_layout->addStretch(1);
    } else if (files.isEmpty()) {
        auto* empty = new QVBoxLayout;
        empty->setContentsMargins(0, 36, 0, 36);
        empty->setSpacing(8);
        QLabel* symbol = panes::symbolLabel(QStringLiteral("internaldrive"), ColorToken::tertiary,
                                            TextStyles::pixelSize(TextStyle::title2) + 8, 32);
        symbol->setObjectName(QStringLiteral("cacheEmptySymbol"));
        empty->addWidget(symbol, 0, Qt::AlignHCenter);
        QLabel* title = textLabel(localized(QStringLiteral("settings.cache.empty.title")), TextStyle::callout,
                                  ColorToken::secondary);
        title->setObjectName(QStringLiteral("cacheEmptyTitle"));
        empty->addWidget(title, 0, Qt::AlignHCenter);
        QLabel* detail = panes::wrappingLabel(localized(QStringLiteral("settings.cache.empty.detail")),
                                              TextStyle::caption, ColorToken::tertiary);
        detail->setAlignment(Qt::AlignCenter);
        empty->addWidget(detail);
        m_layout->addLayout(empty);
        m_layout->addStretch(1);
    } else {
        m_layout->addWidget(panes::divider());
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMaximumHeight(260);
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("cacheList"));
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 4, 0, 4);
        rows->setSpacing(0);
        for (const CachedFile& file : files) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("cacheRow:") + file.fileName());
            auto* content = new QHBoxLayout(row);
            content->setContentsMargins(16, 8, 16, 8);
            content->setSpacing(12);
            // Only unprotected files are flagged incomplete, so a protected partial download shows
            // the lock instead of the warning.
            const bool incomplete = !file.isInUse && file.isIncomplete();
            QLabel* icon = panes::symbolLabel(file.isInUse ? QStringLiteral("lock.fill")
                                              : incomplete ? QStringLiteral("exclamationmark.circle")
                                                           : QStringLiteral("video"),
                                              incomplete ? ColorToken::orange : ColorToken::secondary, 16, 20);
            icon->setObjectName(QStringLiteral("cacheIcon"));
            content->addWidget(icon);
            auto* text = new QVBoxLayout;
            text->setSpacing(1);
            QLabel* name = textLabel(QString(), TextStyle::callout);
            // The label elides the name in the middle to 250 px using its own font metrics, so
            // both the start and the end of the name stay visible.
            name->setText(name->fontMetrics().elidedText(CacheSettingsModel::displayName(file.fileName()),
                                                         Qt::ElideMiddle, 250));
            name->setObjectName(QStringLiteral("cacheName"));
            text->addWidget(name);
            if (file.isInUse)
                text->addWidget(textLabel(localized(QStringLiteral("settings.cache.in.use")), TextStyle::caption2,
                                          ColorToken::secondary));
            else if (incomplete)
                text->addWidget(textLabel(localized(QStringLiteral("settings.cache.incomplete")), TextStyle::caption2,
                                          ColorToken::orange));
            if (!file.removalError.isEmpty()) {
                QLabel* error = panes::wrappingLabel(localized(QStringLiteral("settings.cache.remove.failed"),
                                                               {file.removalError}),
                                                     TextStyle::caption2, ColorToken::red);
                error->setObjectName(QStringLiteral("cacheRowError"));
                text->addWidget(error);
            }
            content->addLayout(text, 1);
            QLabel* size = textLabel(CacheSettingsModel::byteCountText(file.size), TextStyle::callout,
                                     ColorToken::secondary);
            TextStyles::applyMonospaced(size, TextStyle::callout);
            content->addWidget(size);
            auto* remove = new QPushButton;
            remove->setObjectName(QStringLiteral("cacheRemove"));
            remove->setFlat(true);
            remove->setAccessibleName(localized(QStringLiteral("settings.cache.remove.file")));
            remove->setIcon(Symbols::icon(QStringLiteral("trash"), KitColors::color(ColorToken::red, 0.7),
                                          TextStyles::pixelSize(TextStyle::caption) + 2));
            remove->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; }"));
            remove->setEnabled(!file.isInUse);
            // The lambda captures the model pointer and the file's id rather than the row, because
            // rebuild() replaces every row after each model change. Using the model as context
            // drops the connection if the model is destroyed.
            connect(remove, &QPushButton::clicked, m_model, [model = m_model, id = file.id] {
                model->removeFile(id);
            });
            content->addWidget(remove);
            rows->addWidget(row);
            // Rows are compared by id, which is unique within a listing, so only the last row gets
            // no divider beneath it.
            if (file.id != files.last().id)
                rows->addWidget(panes::divider(52));
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        m_layout->addWidget(scroll);
        m_layout->addWidget(panes::divider());

        auto* footer = new QHBoxLayout;
        footer->setContentsMargins(20, 10, 20, 10);
        // The lock legend appears only when at least one row is protected.
        if (m_model->protectedCount() > 0) {
            auto* legend = new QWidget;
            legend->setObjectName(QStringLiteral("cacheLegend"));
            auto* legendLayout = new QHBoxLayout(legend);
            legendLayout->setContentsMargins(0, 0, 0, 0);
            legendLayout->setSpacing(4);
            legendLayout->addWidget(panes::symbolLabel(QStringLiteral("lock.fill"), ColorToken::secondary, 10, 10));
            legendLayout->addWidget(textLabel(localized(QStringLiteral("settings.cache.protected.legend")),
                                              TextStyle::caption, ColorToken::secondary));
            footer->addWidget(legend);
        }
        footer->addStretch(1);
        QPushButton* removeAll = panes::borderlessButton(localized(QStringLiteral("settings.cache.remove.all")),
                                                         ColorToken::red, TextStyle::callout, QStringLiteral("trash"));
        removeAll->setObjectName(QStringLiteral("cacheRemoveAll"));
        // The button is enabled only when at least one unprotected file is listed.
        removeAll->setEnabled(!m_model->removableFiles().isEmpty());
        connect(removeAll, &QPushButton::clicked, this, &CacheSettingsView::confirmRemoveAll);
        footer->addWidget(removeAll);
        m_layout->addLayout(footer);
        m_layout->addStretch(1);
    }
    setUpdatesEnabled(true);
}

} // namespace vellumark
