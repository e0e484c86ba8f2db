/*
 * A window-modal dialog that shows the enlarged sheet for one lecture and session. It owns its own
 * sheet-role content model and wraps a PanelContentView set up with wider padding, a 420-pixel
 * screenshot cap and a font scale taken from a stored slider value. The header shows either a
 * plain title or, once notes text exists, a transcript/notes tab picker. A busy banner appears
 * while the model reports processing. refreshHeader keeps all of this in step with the model's
 * notes text, its tab, the localization bundle and the lecture's status field, and the model's
 * appear() runs on the first show only.
 */
#include "panel/PanelExpandedSheet.h"

#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/PanelContentView.h"
#include "panel/PanelStyle.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/SegmentedControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace vellumark {

using ui::ColorToken;

namespace {

// The user-defaults key for the slider value, read by storedFontSize and written by setFontSize.
const QString fontSizeKey = QStringLiteral("expandedPanelFontSize");

} // namespace

// Clamps the stored size to 12–22, so a stored 30.0 reads back as 22.0.
double PanelExpandedSheet::storedFontSize()
{
    // A missing, non-numeric or non-finite stored value falls back to defaultFontSize.
    bool valid = false;
    const double size = UserDefaults::standard()->value(fontSizeKey).toDouble(&valid);
    if (!valid || !std::isfinite(size))
        return defaultFontSize;
    return qBound(12.0, size, 22.0);
}

PanelExpandedSheet::PanelExpandedSheet(Lecture* lecture, ProcessingState* state, int sessionID, PanelTab initialTab,
                                       QWidget* parent)
    : QDialog(parent)
    , m_model(new PanelContentModel(PanelContentModel::Role::sheet, state, this))
{
    setObjectName(QStringLiteral("PanelExpandedSheet"));
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(true);
    // Selection and tab are set before the content view is created further down, so the view
    // starts from this lecture and tab.
    m_model->setSelection(lecture, sessionID);
    m_model->setPanelTab(initialTab);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 12, 20, 12);
    headerLayout->setSpacing(12);
    m_title = PanelStyle::label(QString(), ui::TextStyle::headline, ColorToken::primary, std::nullopt, header);
    headerLayout->addWidget(m_title);
    m_tabPicker = new ui::SegmentedControl(header);
    m_tabPicker->setObjectName(QStringLiteral("sheetTabPicker"));
    m_tabPicker->addSegment(QString());
    m_tabPicker->addSegment(QString());
    // Index 1 is the notes segment; any other index maps to the transcript.
    connect(m_tabPicker, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        m_model->setPanelTab(index == 1 ? PanelTab::notes : PanelTab::transcript);
    });
    headerLayout->addWidget(m_tabPicker);
    headerLayout->addStretch(1);
    auto* sizeControl = new QHBoxLayout;
    sizeControl->setSpacing(5);
    sizeControl->addWidget(PanelStyle::symbolLabel(QStringLiteral("textformat.size.smaller"), 12, ColorToken::secondary));
    m_slider = new QSlider(Qt::Horizontal, header);
    m_slider->setObjectName(QStringLiteral("fontSizeSlider"));
    m_slider->setRange(12, 22);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setFixedWidth(90);
    // The slider range matches storedFontSize's clamp, so the rounded stored value always fits the
    // slider.
    m_slider->setValue(int(std::lround(storedFontSize())));
    sizeControl->addWidget(m_slider);
    sizeControl->addWidget(PanelStyle::symbolLabel(QStringLiteral("textformat.size.larger"), 14, ColorToken::secondary));
    headerLayout->addLayout(sizeControl);
    m_done = PanelStyle::prominentButton(QString(), header);
    m_done->setObjectName(QStringLiteral("done"));
    PanelStyle::localizeText(m_done, QStringLiteral("transcript.done"));
    headerLayout->addWidget(m_done);
    layout->addWidget(header);
    layout->addWidget(PanelStyle::hairline(0.4, this));

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("processingBanner"));
    auto* bannerLayout = new QVBoxLayout(m_banner);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    bannerLayout->setSpacing(0);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(20, 8, 20, 8);
    bannerRow->setSpacing(6);
    auto* progress = new QProgressBar(m_banner);
    // A 0–0 range makes Qt draw the bar as an indeterminate busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(40, 6);
    bannerRow->addWidget(progress);
    bannerRow->addWidget(PanelStyle::localizedLabel(QStringLiteral("transcript.processing"), ui::TextStyle::caption,
                                                    ColorToken::secondary, std::nullopt, m_banner));
    bannerRow->addStretch(1);
    bannerLayout->addLayout(bannerRow);
    bannerLayout->addWidget(PanelStyle::hairline(0.4, m_banner));
    layout->addWidget(m_banner);

    PanelContentView::Configuration configuration;
    // The scale is relative to 12 points: a slider value of 12 gives 1.0 and 18 gives 1.5.
    configuration.fontScale = m_slider->value() / 12.0;
    configuration.imageMaxWidth = 420;
    configuration.horizontalPadding = 20;
    configuration.editorHorizontalPadding = 16;
    configuration.showsLiveTextUnderRows = false;
    m_content = new PanelContentView(m_model, configuration, this);
    layout->addWidget(m_content, 1);

    // Return in a field never closes the sheet: no button is a default one,
    // and Escape is the Done button's shortcut.
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    // Each slider step both saves the size and rescales the content.
    connect(m_slider, &QSlider::valueChanged, this, &PanelExpandedSheet::setFontSize);
    connect(m_model, &PanelContentModel::notesTextChanged, this, &PanelExpandedSheet::refreshHeader);
    connect(m_model, &PanelContentModel::panelTabChanged, this, &PanelExpandedSheet::refreshHeader);
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &PanelExpandedSheet::refreshHeader);
    if (lecture) {
        // Only statusRaw changes refresh the header; changes to any other lecture field are
        // ignored here.
        connect(lecture, &Lecture::changed, this, [this](LectureField field) {
            if (field == LectureField::statusRaw)
                refreshHeader();
        });
    }

    // Both sizes are shrunk to the parent screen's available area. With no parent, the fixed sizes
    // are used unchanged.
    QSize minimum(860, 780);
    QSize ideal(960, 920);
    if (const QScreen* screen = parent ? parent->screen() : nullptr) {
        const QSize available = screen->availableGeometry().size();
        minimum = minimum.boundedTo(available);
        ideal = ideal.boundedTo(available);
    }
    setMinimumSize(minimum);
    resize(ideal);
    refreshHeader();
}

// Passed straight through to the model's write-back object.
void PanelExpandedSheet::setUndecodableFields(const QSet<LectureField>& fields)
{
    m_model->writeBack()->setUndecodableFields(fields);
}

void PanelExpandedSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The flag makes appear() run once, even if the sheet is hidden and shown again.
    if (!m_appeared) {
        m_appeared = true;
        m_model->appear();
    }
}

void PanelExpandedSheet::refreshHeader()
{
    // The picker is shown only when there is notes text; otherwise the plain title stands alone.
    // All texts are re-localized on every call, so a bundle change takes effect.
    const bool hasNotes = !m_model->notesText().isEmpty();
    m_title->setText(localized(QStringLiteral("transcript.header")));
    m_tabPicker->setSegmentText(0, localized(QStringLiteral("transcript.header")));
    m_tabPicker->setSegmentText(1, localized(QStringLiteral("transcript.tab.notes")));
    m_title->setVisible(!hasNotes);
    m_tabPicker->setVisible(hasNotes);
    {
        // Blocking signals stops this model-driven index change from firing currentIndexChanged,
        // which would call setPanelTab again.
        const QSignalBlocker blocker(m_tabPicker);
        m_tabPicker->setCurrentIndex(m_model->panelTab() == PanelTab::notes ? 1 : 0);
    }
    m_banner->setVisible(m_model->isProcessing());
}

void PanelExpandedSheet::setFontSize(int size)
{
    UserDefaults::standard()->setValue(fontSizeKey, double(size));
    m_content->setFontScale(size / 12.0);
}

} // namespace vellumark
