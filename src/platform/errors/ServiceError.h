#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vellumark {

// The base of every error that a service of the application throws. A
// caller catches this one type and reads:
//   - localizedDescription(): the text for the user, in the interface language;
//   - domain() and code(): which service failed and how ("TranscriptionService"
//     code 3, "ModelHub" code 2, ...), for logs and for tests;
//   - isCancellation(): true when the operation ended because its caller asked
//     it to stop, which is not a failure and is normally shown to nobody.
// what() gives the English text.
//
//     try {
//         segments = co_await service.transcribe(path, model, callbacks, stop);
//     } catch (const CancellationError&) {
//         // stopped on request
//     } catch (const ServiceError& error) {
//         log(error.localizedDescription());
//     }
class ServiceError : public std::exception
{
public:
    ~ServiceError() override = default;

    virtual QString domain() const = 0;
    virtual int code() const = 0;
    virtual QString localizedDescription() const = 0;
    virtual bool isCancellation() const { return false; }

    const char* what() const noexcept override { return m_englishText.c_str(); }

protected:
    ServiceError() = default;
    ServiceError(const ServiceError&) = default;
    ServiceError& operator=(const ServiceError&) = default;

    // Subclasses set the English text once their own members are in place.
    void setEnglishText(const QString& text) { m_englishText = text.toStdString(); }

private:
    std::string m_englishText;
};

// An operation that ended because its stop token was triggered. Every
// service throws this one type for a stop, whichever layer noticed it, so a
// caller tells a stop apart from a failure with one catch clause.
class CancellationError : public ServiceError
{
public:
    CancellationError();

    static QString cancellationDomain();

    QString domain() const override { return cancellationDomain(); }
    int code() const override { return 1; }
    QString localizedDescription() const override;
    bool isCancellation() const override { return true; }
};

} // namespace vellumark
