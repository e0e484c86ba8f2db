#include "detail/PlayerRetirement.h"

#include "detail/MediaBackend.h"
#include "detail/PlayerMediaFile.h"
#include "platform/lifetime/SharedInstances.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMediaPlayer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace vellumark {

namespace {

struct RetiredPlayer
{
    std::unique_ptr<QMediaPlayer> player;
    std::unique_ptr<QAudioOutput> audioOutput;
    std::unique_ptr<PlayerMediaFile> file;
    QDeadlineTimer still;
};

struct Players
{
    // The context of the connections, in the GUI thread.
    QObject context;
    // When each followed player is still for long enough.
    QHash<const QMediaPlayer*, QDeadlineTimer> stillAt;
    std::vector<RetiredPlayer> retired;
    // Runs while a retired player waits; it may end a little early, and
    // looks again at the players not yet still.
    QTimer due;
};

void releaseStill();

// Never destroyed: the retired players go as the application object goes.
Players& players()
{
    static Players* const made = [] {
        auto* made = new Players;
        made->due.setSingleShot(true);
        made->due.setTimerType(Qt::PreciseTimer);
        QObject::connect(&made->due, &QTimer::timeout, &made->context, releaseStill);
        qAddPostRoutine(PlayerRetirement::releaseAll);
        return made;
    }();
    return *made;
}

void release(RetiredPlayer& retired)
{
    // The player goes first, with the sound output its backend made.
    retired.player->setAudioOutput(nullptr);
    retired.player.reset();
    retired.audioOutput.reset();
    retired.file.reset();
}

// The timer set for the first player to be still, or stopped when none waits.
void releaseStillLater()
{
    Players& all = players();
    if (all.retired.empty()) {
        all.due.stop();
        return;
    }
    const auto first = std::min_element(all.retired.cbegin(), all.retired.cend(), [](const RetiredPlayer& a, const RetiredPlayer& b) {
        return a.still.deadline() < b.still.deadline();
    });
    all.due.start(int(std::max<qint64>(1, first->still.remainingTime())));
}

void releaseStill()
{
    std::vector<RetiredPlayer>& retired = players().retired;
    const auto still = std::stable_partition(retired.begin(), retired.end(),
                                             [](const RetiredPlayer& player) { return !player.still.hasExpired(); });
    std::vector<RetiredPlayer> due(std::make_move_iterator(still), std::make_move_iterator(retired.end()));
    retired.erase(still, retired.end());
    for (RetiredPlayer& player : due)
        release(player);
    releaseStillLater();
}

} // namespace

void PlayerRetirement::follow(QMediaPlayer* player)
{
    Players& all = players();
    const auto moved = [player] { players().stillAt.insert(player, QDeadlineTimer(stillMilliseconds)); };
    QObject::connect(player, &QMediaPlayer::playbackStateChanged, &all.context, moved);
    QObject::connect(player, &QMediaPlayer::positionChanged, &all.context, moved);
    QObject::connect(player, &QObject::destroyed, &all.context, [player] { players().stillAt.remove(player); });
}

void PlayerRetirement::retire(QMediaPlayer* player, QAudioOutput* audioOutput, std::unique_ptr<PlayerMediaFile> file)
{
    Players& all = players();
    QDeadlineTimer still = all.stillAt.value(player);
    // Its sound ends here; its picture has nowhere to go any more.
    if (player->playbackState() == QMediaPlayer::PlayingState) {
        player->pause();
        still = QDeadlineTimer(stillMilliseconds);
    }
    player->setVideoOutput(nullptr);
    player->setParent(nullptr);
    if (audioOutput)
        audioOutput->setParent(nullptr);
    RetiredPlayer retired{std::unique_ptr<QMediaPlayer>(player), std::unique_ptr<QAudioOutput>(audioOutput), std::move(file),
                          still};
    // Only the FFmpeg backend's sound output is asked after it goes. A
    // GStreamer player kept paused beside the next lecture's makes that one's
    // sound stop for good after a seek now and then: it goes at once.
    if (MediaBackend::current() != MediaBackend::Kind::ffmpeg) {
        // Not stopped first: a GStreamer player stopped while it still reads
        // its first picture waits up to a second for that picture, whose
        // output is set up in this thread; deleted, it lets go at once.
        release(retired);
        return;
    }
    if (still.hasExpired()) {
        retired.player->stop();
        release(retired);
        return;
    }
    all.retired.push_back(std::move(retired));
    releaseStillLater();
    SharedInstances::add(releaseAll);
}

void PlayerRetirement::releaseAll()
{
    std::vector<RetiredPlayer> retired = std::move(players().retired);
    players().retired.clear();
    releaseStillLater();
    for (RetiredPlayer& player : retired) {
        while (!player.still.hasExpired())
            QThread::msleep(std::max<qint64>(1, player.still.remainingTime()));
        release(player);
    }
}

} // namespace vellumark
