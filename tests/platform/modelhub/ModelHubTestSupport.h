/*
 * Test helpers for the model hub: reproducible random bytes, their SHA-256 in hex, and a
 * repository description that registers three routes on a TestHttpServer. serve installs the
 * model-information JSON, a 302 redirect from the resolve path to a content path, and the content
 * route. The redirect carries the published hash and the commit sha as headers. The published hash
 * and the served bytes are separate arguments, so a test can have the hub advertise one file's
 * hash while it delivers other bytes. Every path comes from repository, sha and the file name, so
 * changing a field moves all routes together.
 */
#pragma once

#include "TaskRunner.h"
#include "TestHttpServer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>

#include <qcoro/qcorotask.h>


namespace vellumark::test {

// The same size and seed give the same bytes, because a seeded QRandomGenerator yields a fixed
// sequence; each byte is drawn from 0..255.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    // Leaving the bytes uninitialised is harmless because the loop overwrites every one.
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

inline QString sha256Hex(const QByteArray& bytes)
{
    // Gives lowercase hex, 64 characters for a SHA-256 digest.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A repository on the loopback hub: the model information at
// /api/models/<repository> and its files behind /<repository>/resolve/<sha>/,
// each answered with a redirect to a content address, as the public hub does
// for large files.
struct HubRepository
{
    QString repository = QStringLiteral("ggerganov/whisper.cpp");
    QString sha = QStringLiteral("5359861c739e955e79d9a303bcbc70fb988958b1");

    QByteArray modelInfoJson(const QString& fileName, const QByteArray& content, bool withHash) const
    {
        QByteArray sibling = "{\"rfilename\":\"" + fileName.toUtf8() + "\"";
        // Without the hash the sibling entry has only its file name, with no size and no lfs
        // block, so a test can serve a hub that publishes no hash.
        if (withHash)
            sibling += ",\"size\":" + QByteArray::number(content.size()) + ",\"lfs\":{\"sha256\":\""
                       + sha256Hex(content).toLatin1() + "\",\"size\":" + QByteArray::number(content.size()) + "}";
        sibling += "}";
        // The model file is the second sibling, after a README.md entry.
        return "{\"id\":\"" + repository.toUtf8() + "\",\"sha\":\"" + sha.toLatin1()
               + "\",\"siblings\":[{\"rfilename\":\"README.md\"}," + sibling + "]}";
    }

    QByteArray infoPath() const { return "/api/models/" + repository.toUtf8(); }
    QByteArray resolvePath(const QString& fileName) const
    {
        return "/" + repository.toUtf8() + "/resolve/" + sha.toLatin1() + "/" + fileName.toUtf8();
    }
    // The content path depends only on the file name, not on the repository or the sha.
    QByteArray contentPath(const QString& fileName) const { return "/content/" + fileName.toUtf8(); }

    // Serves `served` as the file while the hub publishes the hash of `published`.
    void serve(TestHttpServer& server, const QString& fileName, const QByteArray& published, const QByteArray& served,
               bool hashInModelInfo = true) const
    {
        server.route("GET", infoPath(), HttpResponse::json(modelInfoJson(fileName, published, hashInModelInfo)));
        HttpResponse redirect;
        redirect.status = 302;
        redirect.headers.emplaceBack("Location", contentPath(fileName));
        // The etag is the published hash in double quotes, the same value the info JSON carries as
        // lfs sha256 when withHash is set.
        redirect.headers.emplaceBack("X-Linked-Etag", "\"" + sha256Hex(published).toLatin1() + "\"");
        redirect.headers.emplaceBack("X-Repo-Commit", sha.toLatin1());
        server.route("GET", resolvePath(fileName), redirect);
        // The lambda captures served by value, so the route keeps its own bytes after serve
        // returns.
        server.route("GET", contentPath(fileName),
                     [served](const HttpRequest& request) { return HttpResponse::file(request, served); });
    }
};

} // namespace vellumark::test
