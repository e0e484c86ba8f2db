// The frame of the reading page: head, controls, header, toggle, footer,
// lightbox and player around the transcript and notes views.

#include "export/ExportManager.h"

#include "export/ExportPageTexts.h"
#include "export/FormatTimestamp.h"
#include "export/VisibleText.h"
#include "library/Lecture.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace vellumark {

namespace {

// Reads a bundled resource as UTF-8. A path that cannot be opened yields an empty string, so a
// missing stylesheet or script leaves its part of the page empty instead of failing the page.
QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Only web addresses become links; any other scheme counts as no address.
std::optional<QString> webAddress(const std::optional<QString>& address)
{
    if (!address)
        return std::nullopt;
    const QUrl url(address->trimmed());
    const QString scheme = url.scheme().toLower();
    // A link needs a valid URL, an http or https scheme (compared in lower case, so "HTTPS"
    // passes) and a non-empty host. A mailto or file address, or an http one with no host, returns
    // nullopt.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return address;
}

} // namespace

QString ExportManager::stylesheetText()
{
    return resourceText(QStringLiteral(":/export/styles.css"));
}

QString ExportManager::prePaintScript()
{
    // Trimmed because buildPage places it inline between script tags in the head.
    return resourceText(QStringLiteral(":/export/prepaint.js")).trimmed();
}

QString ExportManager::pageScriptHTML()
{
    // Each resource gets its own script element, player first and then controls. buildPage appends
    // them at the end of the body, after all the markup they refer to.
    return QStringLiteral("<script>\n") + resourceText(QStringLiteral(":/export/player.js")) + QStringLiteral("</script>\n<script>\n")
        + resourceText(QStringLiteral(":/export/controls.js")) + QStringLiteral("</script>\n");
}

QString ExportManager::escapeHTML(const QString& text)
{
    QString escaped = text;
    // The ampersand must be replaced first; otherwise the entities added below would be escaped
    // again, turning "<" into "&amp;lt;". Single quotes are left alone, which holds only because
    // every attribute built in this file is double-quoted.
    escaped.replace(u'&', QLatin1String("&amp;"));
    escaped.replace(u'<', QLatin1String("&lt;"));
    escaped.replace(u'>', QLatin1String("&gt;"));
    escaped.replace(u'"', QLatin1String("&quot;"));
    return escaped;
}

QString ExportManager::formatDuration(double seconds)
{
    // Non-finite, zero and negative lengths give an empty string, which metaLine then drops from
    // its items.
    if (!std::isfinite(seconds) || seconds <= 0)
        return {};
    return formatTimestamp(seconds);
}

QString ExportManager::longDateText(const QDateTime& date)
{
    const QLocale locale;
    // The locale's long date format is used with its weekday cut out, so the header shows only
    // day, month and year in local order.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Drop the weekday and the separator that follows or precedes it.
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*|\\s*[,.]?\\s*dddd"));
    // The first alternative removes a leading weekday: "dddd, MMMM d, yyyy" becomes "MMMM d,
    // yyyy". The second removes a trailing one with its separator: "d MMMM yyyy, dddd" becomes "d
    // MMMM yyyy". trimmed() clears any whitespace that remains.
    format.replace(weekday, QString());
    // The date is converted to local time before its calendar day is taken, so a late UTC
    // timestamp can show the next or previous day.
    return locale.toString(date.toLocalTime().date(), format.trimmed());
}

QString ExportManager::metaLine(const Lecture& lecture, const QList<ExportEntry>& entries)
{
    QStringList plainTexts;
    qsizetype screenshotCount = 0;
    for (const ExportEntry& entry : entries) {
        if (entry.kind.kind == ExportEntryKind::Kind::text)
            plainTexts.append(entry.kind.text);
        else if (entry.kind.kind == ExportEntryKind::Kind::screenshot)
            ++screenshotCount;
    }
    // Only plain spaces separate words and empty pieces are skipped. For example, "one two" and "
    // three" give 3. A newline or tab does not split a word.
    const qsizetype wordCount = plainTexts.join(u' ').split(u' ', Qt::SkipEmptyParts).size();
    // The items keep a fixed order: date, duration, word count, screenshot count. For example, 1
    // screenshot reads "1 screenshot" and 3 read "3 screenshots".
    const QStringList items{
        longDateText(lecture.dateAdded()),
        lecture.duration() > 0 ? formatDuration(lecture.duration()) : QString(),
        wordCount > 0 ? QStringLiteral("~%1 words").arg(wordCount) : QString(),
        screenshotCount > 0 ? QStringLiteral("%1 screenshot%2").arg(screenshotCount).arg(screenshotCount == 1 ? "" : "s") : QString(),
    };
    QStringList present;
    // Empty items are skipped, so no doubled separators appear. Each present item is escaped
    // before joining with a spaced middle dot.
    for (const QString& item : items) {
        if (!item.isEmpty())
            present.append(escapeHTML(item));
    }
    return present.join(QStringLiteral(" &nbsp;·&nbsp; "));
}

QString ExportManager::sourceAttributionHTML(const Lecture& lecture)
{
    // The channel name and the file name share their line with the page's
    // own words: their direction marks end with them.
    std::optional<QString> channel = lecture.channelName();
    if (channel)
        channel = VisibleText::directionMarksIsolated(*channel);
    // The address is escaped because it lands inside a double-quoted href.
    const std::optional<QString> address = webAddress(lecture.sourceURL());
    const QString link = address ? QStringLiteral("<a href=\"%1\" class=\"source-link\" target=\"_blank\" rel=\"noopener\">Source</a>")
                                       .arg(escapeHTML(*address))
                                 : QString();
    QString content;
    // The order of preference is channel with link, then channel alone, then link alone, then the
    // local file's name without its folder. With none of these, no attribution is written.
    if (channel && address) {
        content = escapeHTML(*channel) + QStringLiteral("<span class=\"source-sep\"> · </span>") + link;
    } else if (channel) {
        content = escapeHTML(*channel);
    } else if (address) {
        content = link;
    } else if (lecture.localFilePath()) {
        content = escapeHTML(VisibleText::directionMarksIsolated(QFileInfo(*lecture.localFilePath()).fileName()));
    } else {
        return {};
    }
    // When the chosen text comes out empty, no paragraph is written at all.
    if (content.isEmpty())
        return {};
    return QStringLiteral("<p class=\"source-attribution\" dir=\"auto\">") + content + QStringLiteral("</p>");
}

QString ExportManager::buildPage(const Lecture& lecture, const QList<ExportEntry>& entries, const std::optional<QString>& audioFileName,
                                 const QSet<double>& textSlideTimestamps, const std::optional<QString>& notesHTML,
                                 const QDateTime& generatedAt)
{
    // The title is escaped once and reused in the head comment, the title element and the heading.
    const QString title = escapeHTML(VisibleText::directionMarksIsolated(lecture.title()));
    // Notes switch on the view toggle and the header's has-toggle class. An audio file switches on
    // seekable transcript items and the player.
    const bool hasNotes = notesHTML.has_value();
    const bool seekable = audioFileName.has_value();
    // Margin notes and highlights are decoded once here and handed to transcriptItemsHTML.
    const QList<MarginNote> marginNotes = decodeList<MarginNote>(lecture.marginNotesData());
    const QList<TextHighlight> highlights = decodeList<TextHighlight>(lecture.highlightsData());

    QString page;
    // The generation time is written in UTC ISO form, so the same moment reads the same in any
    // time zone.
    page += QStringLiteral("<!-- Generated by Vellumark · ") + QString::fromLatin1(ExportPageTexts::makerSite) + QStringLiteral(" · ")
        + generatedAt.toUTC().toString(Qt::ISODate) + QStringLiteral(" -->\n");
    // The page starts in the light theme and the transcript view. The inline pre-paint script in
    // the head runs before the body is parsed.
    page += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"light\" data-view=\"transcript\">\n<head>\n");
    page += QStringLiteral("  <meta charset=\"UTF-8\">\n");
    page += QStringLiteral("  <!-- Vellumark export — lecture: ") + title + QStringLiteral(" -->\n");
    page += QStringLiteral("  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    page += QStringLiteral("  <title>") + title + QStringLiteral("</title>\n");
    page += QStringLiteral("  <link rel=\"preconnect\" href=\"%1\">\n").arg(QLatin1String(ExportPageTexts::fontStylesheetHost));
    page += QStringLiteral("  <link rel=\"preconnect\" href=\"%1\" crossorigin>\n").arg(QLatin1String(ExportPageTexts::fontFileHost));
    // Loaded as a print sheet, which never holds back the first paint, and
    // switched on when it arrives: a font host that does not answer leaves the
    // page in its fallback fonts instead of blank.
    page += QStringLiteral("  <link rel=\"stylesheet\" href=\"%1\" media=\"print\" onload=\"this.media='all'\">\n")
                .arg(QLatin1String(ExportPageTexts::fontStylesheetAddress));
    // The relative name matches the styles.css that the export writes beside index.html.
    page += QStringLiteral("  <link rel=\"stylesheet\" href=\"styles.css\">\n");
    page += QStringLiteral("  <script>") + prePaintScript() + QStringLiteral("</script>\n");
    page += QStringLiteral("</head>\n<body>\n");

    // The font slider runs from 14 to 28 in steps of 1 and starts at 17. toggleTheme comes from
    // the scripts appended at the end.
    page += QStringLiteral(
        "<div class=\"controls-dock\">\n"
        "  <label class=\"ctrl-label\" for=\"fontSize\">Aa</label>\n"
        "  <input type=\"range\" id=\"fontSize\" class=\"fs-slider\" min=\"14\" max=\"28\" step=\"1\" value=\"17\" aria-label=\"Font size\">\n"
        "  <div class=\"ctrl-divider\"></div>\n"
        "  <button class=\"theme-btn\" onclick=\"toggleTheme()\" aria-label=\"Toggle theme\"></button>\n"
        "</div>\n");
    page += QStringLiteral("<div class=\"page-wrap\">\n");

    // has-toggle is added only when the toggle bar below is written.
    page += hasNotes ? QStringLiteral("<header class=\"page-header has-toggle\">\n") : QStringLiteral("<header class=\"page-header\">\n");
    page += QStringLiteral("  <div class=\"header-inner\">\n");
    page += QStringLiteral("    <div class=\"brand-row\"><span class=\"brand-gem\"></span><span class=\"brand-name\">Vellumark</span></div>\n");
    page += QStringLiteral("    <h1 class=\"lecture-title\" dir=\"auto\">") + title + QStringLiteral("</h1>\n");
    const QString attribution = sourceAttributionHTML(lecture);
    if (!attribution.isEmpty())
        page += QStringLiteral("    ") + attribution + u'\n';
    page += QStringLiteral("    <p class=\"header-meta\">") + metaLine(lecture, entries) + QStringLiteral("</p>\n");
    page += QStringLiteral("  </div>\n</header>\n");

    if (hasNotes) {
        // Each button's data-view value matches a switchView argument and the values the html
        // element's data-view takes.
        page += QStringLiteral(
            "<div class=\"view-toggle-bar\">\n"
            "  <div class=\"view-toggle-pill\">\n"
            "    <button class=\"view-toggle-btn\" data-view=\"transcript\" onclick=\"switchView('transcript')\">Transcript</button>\n"
            "    <button class=\"view-toggle-btn\" data-view=\"notes\" onclick=\"switchView('notes')\">Consolidated Notes</button>\n"
            "  </div>\n"
            "</div>\n");
    }

    // The transcript view is always written, even with no items, so switchView always finds
    // view-transcript.
    page += QStringLiteral("<div class=\"doc-body\" id=\"view-transcript\">\n");
    const QString items = transcriptItemsHTML(entries, seekable, marginNotes, highlights, textSlideTimestamps);
    if (!items.isEmpty())
        page += items + u'\n';
    page += QStringLiteral("</div>\n");

    // The notes view is appended only when notesViewHTML returns markup.
    const QString notesView = notesViewHTML(notesHTML, entries, lecture);
    if (!notesView.isEmpty())
        page += notesView + u'\n';

    page += QStringLiteral(
        "<footer class=\"page-footer\">\n"
        "  <div class=\"footer-inner\"><span class=\"footer-gem\"></span><span>Vellumark &mdash; Tools for Optimal Knowledge</span></div>\n"
        "</footer>\n"
        "</div><!-- /page-wrap -->\n");

    // The close button, the image and the full-size link stop propagation. A click on the image or
    // link therefore does not close the lightbox; only the backdrop and the close button do.
    page += QStringLiteral(
        "<div class=\"lightbox\" id=\"lightbox\" onclick=\"closeLightbox()\">\n"
        "  <button class=\"lb-close\" onclick=\"event.stopPropagation(); closeLightbox()\">&#x2715;</button>\n"
        "  <img class=\"lb-img\" id=\"lbImg\" src=\"\" alt=\"\" onclick=\"event.stopPropagation()\">\n"
        "  <a class=\"lb-fullsize\" id=\"lbFullsize\" target=\"_blank\" rel=\"noopener\" onclick=\"event.stopPropagation()\" "
        "title=\"Open full-size image in new tab\">&#x2197; Full size</a>\n"
        "</div>\n");

    // The player exists only when an audio file was exported.
    if (audioFileName) {
        page += QStringLiteral("<!-- Audio player -->\n<div class=\"audio-player\" id=\"ap\">\n");
        page += QStringLiteral("  <button class=\"ap-play\" id=\"apPlay\" onclick=\"apToggle()\" title=\"Play / Pause\"><span id=\"apIcon\">&#x25B6;</span></button>\n");
        page += QStringLiteral("  <span class=\"ap-time\" id=\"apCur\">0:00</span>\n");
        page += QStringLiteral("  <div class=\"ap-bar\" id=\"apBar\" onclick=\"apBarClick(event)\" title=\"Click to seek\"><div class=\"ap-bar-fill\" id=\"apBarFill\"></div></div>\n");
        page += QStringLiteral("  <span class=\"ap-time ap-dur\" id=\"apDur\">&#x2013;&#x2013;:&#x2013;&#x2013;</span>\n");
        page += QStringLiteral("  <select class=\"ap-rate\" id=\"apRate\" onchange=\"apSetRate(this.value)\" title=\"Playback speed\">");
        // There are five speeds, with "1" preselected. Each option shows its value with a
        // multiplication sign, such as "1.25×".
        for (const char* rate : {"0.75", "1", "1.25", "1.5", "2"}) {
            const bool selected = QLatin1String(rate) == QLatin1String("1");
            page += QStringLiteral("<option value=\"%1\"%2>%1&#xD7;</option>").arg(QLatin1String(rate), selected ? QStringLiteral(" selected") : QString());
        }
        page += QStringLiteral("</select>\n");
        // The file name is escaped for the src attribute. preload="metadata" lets the duration
        // show without loading the whole file.
        page += QStringLiteral("  <audio id=\"veAudio\" src=\"") + escapeHTML(*audioFileName) + QStringLiteral("\" preload=\"metadata\"></audio>\n");
        page += QStringLiteral("</div>\n");
    }

    // The scripts come last, after the lightbox and the player they control.
    page += pageScriptHTML();
    page += QStringLiteral("</body>\n</html>");
    return page;
}

} // namespace vellumark
