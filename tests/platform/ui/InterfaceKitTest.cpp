#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/MessageBoxAlertPresenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ProminentButton.h"
#include "platform/ui/ScrollAreaAccessibility.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Symbols.h"

#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vellumark::ui;

namespace {

bool hasVisiblePixels(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int visible = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            visible += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
    return visible >= image.width() * image.height() / 40;
}

// Symbol names written in the sources: literals shaped like a symbol name on
// lines that call the kit's symbols or mention a symbol.
QSet<QString> symbolNamesInSources()
{
    QSet<QString> names;
    const QRegularExpression literal(QStringLiteral("\"([a-z0-9]+(?:\\.[a-z0-9]+)*)\""));
    for (const char* folder : {"/src", "/tests/gallery"}) {
        QDirIterator files(QStringLiteral(VELLUMARK_SOURCE_DIR) + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/src/platform/ui/")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                if (!line.contains(QStringLiteral("symbol"), Qt::CaseInsensitive))
                    continue;
                auto matches = literal.globalMatch(line);
                while (matches.hasNext())
                    names.insert(matches.next().captured(1));
            }
        }
    }
    return names;
}

} // namespace

TEST(SymbolsTest, EverySymbolOfTheTableDrawsAVisiblePictureInBothSchemes)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QColor tint = KitColors::color(ColorToken::primary, KitColors::palette(scheme));
        for (const QString& symbol : Symbols::allSymbols()) {
            const QPixmap pixmap = Symbols::pixmap(symbol, 16, tint);
            EXPECT_TRUE(hasVisiblePixels(pixmap)) << symbol.toStdString() << " draws blank";
        }
    }
}

TEST(SymbolsTest, EverySymbolNameUsedInTheSourcesIsInTheTable)
{
    const QSet<QString> used = symbolNamesInSources();
    for (const QString& name : used) {
        // Literals on a "symbol" line that are not symbols at all (keys of
        // string tables) contain a dot after a known key prefix; symbols never do.
        if (name.startsWith(QStringLiteral("settings.")) || name.startsWith(QStringLiteral("common.")))
            continue;
        EXPECT_TRUE(Symbols::isKnown(name)) << "symbol " << name.toStdString() << " is used but not in the table";
    }
}

TEST(SymbolsTest, TintColoursTheDrawnPixels)
{
    // Drawn symbols are kept and reused: each request still gets its own
    // size and tint, also when the same symbol was drawn before in another.
    struct Case
    {
        int pixelSize;
        QColor tint;
    };
    const QList<Case> cases = {{32, QColor(255, 0, 0)}, {32, QColor(0, 0, 255)}, {20, QColor(255, 0, 0)}, {32, QColor(255, 0, 0)}};
    for (const Case& testCase : cases) {
        const QImage image =
            Symbols::pixmap(QStringLiteral("folder"), testCase.pixelSize, testCase.tint).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.size(), QSize(testCase.pixelSize, testCase.pixelSize));
        int tinted = 0;
        int other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) < 250)
                    continue;
                const bool matches = qAbs(qRed(pixel) - testCase.tint.red()) < 15 && qAbs(qGreen(pixel) - testCase.tint.green()) < 15
                    && qAbs(qBlue(pixel) - testCase.tint.blue()) < 15;
                (matches ? tinted : other)++;
            }
        EXPECT_GT(tinted, testCase.pixelSize / 2) << testCase.pixelSize << " " << testCase.tint.name().toStdString();
        EXPECT_EQ(other, 0) << testCase.pixelSize << " " << testCase.tint.name().toStdString();
    }
}

TEST(KitColorsTest, TextColoursAreReadableOnTheWindowInBothSchemes)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette palette = KitColors::palette(scheme);
        ASSERT_EQ(KitColors::scheme(palette), scheme);
        const QColor window = KitColors::color(ColorToken::windowBackground, palette);
        const QColor raised = KitColors::color(ColorToken::raisedBackground, palette);
        for (const ColorToken token : KitColors::allTokens()) {
            if (token == ColorToken::tertiary || token == ColorToken::quaternary || token == ColorToken::separator
                || token == ColorToken::windowBackground || token == ColorToken::raisedBackground)
                continue; // decorative or backgrounds
            for (const QColor& background : {window, raised}) {
                const QColor seen = KitColors::composited(KitColors::color(token, palette), background);
                EXPECT_GE(KitColors::contrastRatio(seen, background), 3.0)
                    << "token " << int(token) << " in scheme " << int(scheme);
            }
        }
        // The raised fill is visibly off the window colour, but only a shade.
        EXPECT_NE(raised, window);
        EXPECT_LT(KitColors::contrastRatio(raised, window), 1.5);
    }
}

// The accent button's white label stays readable on the fill as painted,
// in both schemes, and the fill follows a change of scheme at once.
TEST(ProminentButtonTest, TheLabelIsReadableOnThePaintedFillInBothSchemes)
{
    QApplication& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    const QPalette before = application.palette();
    const auto restore = qScopeGuard([&] { application.setPalette(before); });
    auto paintedFill = [](QPushButton& button) {
        const QImage image = button.grab().toImage();
        // Left of the label, clear of the rounded corners.
        return image.pixelColor(6, image.height() / 2);
    };

    Appearance::setColorScheme(application, ColorScheme::light);
    ProminentButton button(QStringLiteral("Add"));
    button.resize(button.sizeHint().expandedTo(QSize(120, 0)));
    QPushButton plain(QStringLiteral("Add"));
    plain.resize(button.size());
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark, ColorScheme::light}) {
        Appearance::setColorScheme(application, scheme);
        QCoreApplication::sendPostedEvents();
        const QColor fill = paintedFill(button);
        EXPECT_EQ(fill, KitColors::color(ColorToken::accent, KitColors::palette(scheme))) << int(scheme);
        EXPECT_GE(KitColors::contrastRatio(fill, Qt::white), 3.0) << fill.name().toStdString();

        // Disabled, it looks like any disabled button.
        button.setEnabled(false);
        plain.setEnabled(false);
        EXPECT_EQ(paintedFill(button), paintedFill(plain)) << int(scheme);
        button.setEnabled(true);
        plain.setEnabled(true);
    }
}

TEST(KitColorsTest, OpacityMultipliesTheTokensAlpha)
{
    const QPalette light = KitColors::palette(ColorScheme::light);
    EXPECT_NEAR(KitColors::color(ColorToken::accent, 0.12, light).alphaF(), 0.12, 0.01);
    EXPECT_NEAR(KitColors::color(ColorToken::secondary, 0.5, light).alphaF(), 0.25, 0.01);
    EXPECT_EQ(KitColors::color(ColorToken::accent, light), light.color(QPalette::Highlight));
}

TEST(PopoverTest, PlacementStaysOnTheScreen)
{
    const QRect screen(0, 0, 800, 600);
    const QSize size(200, 100);
    struct Case
    {
        QRect anchor;
        Qt::Edge edge;
        QPoint expected;
    } cases[] = {
        {QRect(300, 100, 100, 20), Qt::BottomEdge, QPoint(249, 125)},
        {QRect(300, 300, 100, 20), Qt::TopEdge, QPoint(249, 194)},
        {QRect(0, 100, 40, 20), Qt::BottomEdge, QPoint(0, 125)},     // would leave on the left
        {QRect(760, 580, 40, 20), Qt::BottomEdge, QPoint(599, 499)}, // would leave bottom right
    };
    for (const Case& entry : cases)
        EXPECT_EQ(Popover::placement(entry.anchor, size, entry.edge, screen), entry.expected);
}

TEST(AlertPresenterTest, TheChosenButtonIsReportedByItsIndex)
{
    const Alert alert{QStringLiteral("Delete?"), QStringLiteral("It cannot be undone."), Alert::Severity::warning,
                      {{QStringLiteral("Delete"), AlertButtonRole::destructive},
                       {QStringLiteral("Cancel"), AlertButtonRole::cancel}},
                      {}};
    for (const int chosen : {0, 1}) {
        QWidget window;
        window.show();
        int reported = -2;
        MessageBoxAlertPresenter presenter;
        presenter.present(&window, alert, [&reported](int index) { reported = index; });
        auto* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        EXPECT_EQ(box->escapeButton()->property("alertButtonIndex").toInt(), 1);
        QPushButton* button = nullptr;
        for (QAbstractButton* candidate : box->buttons())
            if (candidate->property("alertButtonIndex").toInt() == chosen)
                button = qobject_cast<QPushButton*>(candidate);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reported != -2; }, 5000));
        EXPECT_EQ(reported, chosen);
    }
}

TEST(AlertPresenterTest, ASharedPresenterCanBeReplacedAndRestored)
{
    struct Recording : AlertPresenter
    {
        QList<Alert> shown;
        void present(QWidget*, const Alert& alert, Choice onChoice) override
        {
            shown.append(alert);
            onChoice(0);
        }
    } recording;
    AlertPresenter::setShared(&recording);
    int chosen = -1;
    AlertPresenter::shared().present(nullptr, Alert{QStringLiteral("t"), {}, {}, {}, {}}, [&](int index) { chosen = index; });
    AlertPresenter::setShared(nullptr);
    EXPECT_EQ(recording.shown.size(), 1);
    EXPECT_EQ(chosen, 0);
    EXPECT_NE(&AlertPresenter::shared(), &recording);
}

TEST(SegmentedControlTest, ExactlyOneSegmentIsSelectedAndChangesAreSignalledOnce)
{
    SegmentedControl control;
    control.addSegment(QStringLiteral("One"));
    control.addSegment(QStringLiteral("Two"), QStringLiteral("folder"));
    control.addSegment(QStringLiteral("Three"));
    EXPECT_EQ(control.currentIndex(), 0);
    QSignalSpy changes(&control, &SegmentedControl::currentIndexChanged);
    control.setCurrentIndex(2);
    QTest::mouseClick(control.segment(1), Qt::LeftButton);
    QTest::mouseClick(control.segment(1), Qt::LeftButton); // already selected
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 2);
    EXPECT_EQ(changes.at(1).at(0).toInt(), 1);
    int checked = 0;
    for (int index = 0; index < control.count(); ++index)
        checked += control.segment(index)->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(control.segment(1)->accessibleName(), QStringLiteral("Two"));
}

// A screen reader asks for a scroll area's children by position, with a count
// it read a moment before; a scroll bar that hid since then must not turn
// that request into a read past the list.
TEST(ScrollAreaAccessibilityTest, ChildrenAskedByAStalePositionAreNone)
{
    ScrollAreaAccessibility::install();
    QScrollArea area;
    area.resize(200, 120);
    auto* content = new QLabel(QStringLiteral("A tall page"));
    content->setMinimumHeight(800);
    area.setWidget(content);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());

    QAccessibleInterface* description = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(description, nullptr);
    const int countWithScrollBar = description->childCount();
    ASSERT_GE(countWithScrollBar, 2);
    for (int index = 0; index < countWithScrollBar; ++index) {
        QAccessibleInterface* child = description->child(index);
        ASSERT_NE(child, nullptr) << index;
        EXPECT_EQ(description->indexOfChild(child), index);
    }

    // The scroll bar hides.
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !area.verticalScrollBar()->isVisible(); }, 5000));
    for (int index : {countWithScrollBar - 1, countWithScrollBar, countWithScrollBar + 1000, -1}) {
        QAccessibleInterface* child = description->child(index);
        if (index >= 0 && index < description->childCount())
            EXPECT_NE(child, nullptr) << index;
        else
            EXPECT_EQ(child, nullptr) << index;
    }

    // Item views keep their own description: their rows are children.
    QListWidget list;
    list.addItems({QStringLiteral("First"), QStringLiteral("Second")});
    QAccessibleInterface* listDescription = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(listDescription, nullptr);
    EXPECT_EQ(listDescription->role(), QAccessible::List);
}
