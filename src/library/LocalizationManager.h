#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vellumark {

// The interface language and its string table. Every interface text is a key
// looked up here; a key without a translation shows as itself:
//
//     label->setText(localized(QStringLiteral("import.file.choose.title")));
//
// Each subsystem ships its tables as resources ":/strings/<subsystem>/<code>.json"
// (flat JSON objects, key to text); the tables of the current language are
// merged. Views redraw their texts on bundleChanged(). Lives on the GUI
// thread; string() may be called from any thread.
class LocalizationManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Language currentLanguage READ currentLanguage WRITE setCurrentLanguage NOTIFY currentLanguageChanged)

public:
    enum class Language { english, spanish, french, italian, german };
    Q_ENUM(Language)

    // The one instance, made on first use from the stored "appLanguage".
    static LocalizationManager& shared();

    // Reads the tables below the given folder instead of ":/strings".
    explicit LocalizationManager(const QString& tablesFolder, QObject* parent = nullptr);

    Language currentLanguage() const { return m_currentLanguage; }
    // Stores the language's code under "appLanguage" and reloads the table,
    // also when the language does not change.
    void setCurrentLanguage(Language language);

    // The text of the key in the current language, or the key itself.
    QString string(const QString& key) const;
    // The text of the key in a given language from the application's tables
    // (English when the language lacks it, then the key itself), with "%1",
    // "%2", ... replaced by the arguments. For texts that must not follow the
    // interface language, such as console lines.
    static QString string(const QString& key, const QStringList& arguments, Language language);
    // Replaces "%1", "%2", ... in one pass, so an argument holding "%2" stays as it is.
    static QString format(const QString& pattern, const QStringList& arguments);

    static QList<Language> allLanguages();
    static QString code(Language language);
    // The language's own name, the same in every interface language.
    static QString displayName(Language language);
    // Exact, case-sensitive match of the code.
    static std::optional<Language> languageFromCode(const QString& code);

Q_SIGNALS:
    void currentLanguageChanged(vellumark::LocalizationManager::Language language);
    // The texts changed: every shown text must be looked up again.
    void bundleChanged();

private:
    void reloadTable();

    QString m_tablesFolder;
    Language m_currentLanguage = Language::english;
    mutable QReadWriteLock m_tableLock;
    QHash<QString, QString> m_table;
};

// Runs apply now and again after every change of the texts, for as long as
// context lives: what apply shows follows the interface language.
//
//     followLanguage(label, [label] { label->setText(localized(QStringLiteral("player.seek.to.clear"))); });
template<typename Apply>
void followLanguage(QObject* context, Apply apply)
{
    apply();
    QObject::connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, context, std::move(apply));
}

// A request for a window of the interface kit (an alert, a file chooser)
// whose texts follow the interface language while the window is open: make()
// builds the request in the current language, now and again after each
// change of the texts, and the open window takes the new texts.
//
//     present(this, followingLanguage([] { return confirmationAlert(); }), ...);
template<typename Make>
auto followingLanguage(Make make)
{
    auto request = make();
    request.followTexts = [make](QObject* shown, auto showTexts) {
        QObject::connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, shown,
                         [make, showTexts] { showTexts(make()); });
    };
    return request;
}

// Short form of LocalizationManager::shared().string(key).
QString localized(const QString& key);
// The same with "%1", "%2", ... replaced by the arguments.
QString localized(const QString& key, const QStringList& arguments);

} // namespace vellumark
