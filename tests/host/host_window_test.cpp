// camhost's window as a user meets it, driven offscreen: the real controls, loaded by ProgID from
// their modules, on the simulated camera; then the parts that decide what the window says.

#include "camsim/camera.h"
#include "host/camera_address.h"
#include "host/control_status.h"
#include "host/host_window.h"
#include "host/options.h"
#include "host/readouts.h"
#include "host/request_log.h"
#include "platform/http_trace.h"
#include "platform/settings.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace host;

namespace {

std::filesystem::path g_store;

bool PumpUntil(const std::function<bool()>& done, int ms = 20000)
{
    return QTest::qWaitFor(done, ms);
}

std::string Line(const HostWindow& w)
{
    return w.StatusLine()->text().toStdString();
}

HostSettings Settings(bool viewer, const std::string& url)
{
    HostSettings s;
    s.viewer = viewer;
    std::string why;
    EXPECT_TRUE(viewer ? ViewerAddress(url, "", s.address, why) : ZoneAddress(url, s.address, why))
        << why;
    s.retry = std::chrono::milliseconds(300);
    s.offscreen = true;
    s.tick = std::chrono::milliseconds(50);
    s.silentAfterMs = 1500;
    return s;
}

// A port nothing listens on, that a camera may take a moment later.
int FreePort()
{
    camsim::Camera probe;
    EXPECT_TRUE(probe.Start());
    const int port = probe.Port();
    probe.Stop();
    return port;
}

std::string Base(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

RequestLog& Log()
{
    static RequestLog log;
    static const bool opened = log.Open();
    EXPECT_TRUE(opened);
    return log;
}

} // namespace

TEST(HostWindow, AViewerStartedBeforeItsCameraReloadsUntilItPlays)
{
    const int port = FreePort();
    platform::SettingsStore store(g_store);
    HostWindow window(store, Settings(true, Base(port)), &Log());
    window.show();
    window.Start();
    EXPECT_EQ(window.windowTitle().toStdString(), "Vuelo \u2013 " + Base(port));
    ASSERT_TRUE(PumpUntil(
        [&] { return window.CurrentStatus().failure == Failure::NothingListening; }))
        << Line(window);
    EXPECT_NE(Line(window).find("retrying in"), std::string::npos) << Line(window);
    ASSERT_TRUE(PumpUntil([&] { return window.Loads() >= 2; })) << Line(window);

    camsim::Camera camera;
    ASSERT_TRUE(camera.Start("127.0.0.1", port));
    EXPECT_TRUE(PumpUntil([&] { return window.CurrentStatus().phase == Phase::Playing; }))
        << Line(window);
    EXPECT_NE(Line(window).find("Playing at"), std::string::npos) << Line(window);
    window.Finish();
}

TEST(HostWindow, AZoneControlWhoseCameraDiesIsReloadedWhenTheCameraIsBack)
{
    auto camera = std::make_unique<camsim::Camera>();
    ASSERT_TRUE(camera->Start());
    const int port = camera->Port();
    platform::SettingsStore store(g_store);
    HostWindow window(store, Settings(false, Base(port)), &Log());
    window.show();
    window.Start();
    ASSERT_TRUE(PumpUntil([&] { return window.CurrentStatus().phase == Phase::Playing; }))
        << Line(window);

    camera->Stop();
    camera.reset();
    ASSERT_TRUE(PumpUntil([&] { return window.Loads() >= 2; })) << Line(window);
    camera = std::make_unique<camsim::Camera>();
    ASSERT_TRUE(camera->Start("127.0.0.1", port));
    EXPECT_TRUE(PumpUntil([&] { return window.CurrentStatus().phase == Phase::Playing; }))
        << Line(window);
    window.Finish();
}

TEST(HostWindow, KeysReloadToggleFullScreenAndClose)
{
    camsim::Camera camera;
    ASSERT_TRUE(camera.Start());
    platform::SettingsStore store(g_store);
    HostWindow window(store, Settings(true, camera.BaseUrl()), &Log());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.Start();
    ASSERT_TRUE(PumpUntil([&] { return window.CurrentStatus().phase == Phase::Playing; }));

    QTest::keyClick(&window, Qt::Key_F5);
    EXPECT_EQ(window.Loads(), 2);
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(window.Loads(), 3);
    QTest::keyClick(&window, Qt::Key_F11);
    EXPECT_TRUE(window.isFullScreen());
    QTest::keyClick(&window, Qt::Key_F11);
    EXPECT_FALSE(window.isFullScreen());
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    window.Finish();
}

TEST(HostWindow, CtrlWClosesTheWindowWhileTheControlWaitsOnASilentCamera)
{
    camsim::Camera camera;
    camsim::Fault hang;
    hang.hang = true;
    camera.SetFault("img/query.cgi", hang);
    ASSERT_TRUE(camera.Start());
    platform::SettingsStore store(g_store);
    HostWindow window(store, Settings(true, camera.BaseUrl()), &Log());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTimer::singleShot(200, &window,
                       [&] { QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier); });
    window.Start(); // inside SetSource until the close gives its wait up
    EXPECT_FALSE(window.isVisible());
    // The request the close cancelled is no failure to retry.
    QTest::qWait(800);
    EXPECT_EQ(window.Loads(), 1);
    EXPECT_FALSE(window.HasPendingReload());
    window.Finish();
}

TEST(HostWindow, AStalledStreamIsToldFromAStillScene)
{
    camsim::Config jpeg;
    jpeg.videoType = "jpeg";
    camsim::Camera camera(jpeg);
    camsim::Fault stall;
    stall.stream = "stall";
    stall.afterPictures = 10;
    camera.SetFault("img/mjpeg.cgi", stall);
    ASSERT_TRUE(camera.Start());
    platform::SettingsStore store(g_store);
    HostSettings settings = Settings(true, camera.BaseUrl() + "img/mjpeg.cgi");
    HostWindow window(store, settings, &Log());
    window.show();
    window.Start();
    ASSERT_TRUE(PumpUntil([&] { return window.CurrentStatus().phase == Phase::Playing; }));
    EXPECT_TRUE(PumpUntil([&] { return window.CurrentStatus().phase == Phase::Silent; }))
        << Line(window);
    EXPECT_NE(Line(window).find("No picture for"), std::string::npos) << Line(window);
    window.Finish();
}

// --- The viewer's A/V readouts -----------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Too slow to keep time: only that the readouts come, and are of the right sort.
constexpr bool kTimed = false;
constexpr int kDriftSeconds = 8;
#else
constexpr bool kTimed = true;
constexpr int kDriftSeconds = 30;
#endif

struct ReadoutRun
{
    std::optional<ReadoutSummary> drift, latency;
    std::string overlay;
};

// The simulator's MPEG-4 stream with sound on the virtual device, for `seconds` of playing, in a
// window that shows the readouts over the picture.
ReadoutRun PlayWithReadouts(int audioDelayMs, int seconds)
{
    camsim::Config config;
    config.streamDate = true;
    camsim::Camera camera(config);
    camsim::Fault fault;
    fault.audioDelayMs = audioDelayMs;
    camera.SetFault("img/video.asf", fault);
    EXPECT_TRUE(camera.Start());
    platform::SettingsStore store(g_store);
    HostSettings settings = Settings(true, camera.BaseUrl() + "img/video.asf");
    settings.overlay = true;
    HostWindow window(store, settings, &Log());
    window.show();
    window.Start();
    ReadoutRun run;
    if (!PumpUntil([&] { return window.CurrentStatus().phase == Phase::Playing; }))
        return run;
    QTest::qWait(seconds * 1000);
    run.drift = window.Drift().Summary();
    run.latency = window.Latency().Summary();
    if (window.Overlay() && window.Overlay()->isVisible())
        run.overlay = window.Overlay()->text().toStdString();
    window.Finish();
    return run;
}

} // namespace

// Lip-sync as the readouts show it: the picture on screen within a half-buffer (120 ms) of the
// sound, also when the camera's sound comes half a second after its pictures; the pictures then
// wait for it, and so are painted at least half a second after they were taken.
TEST(Readouts, ThePictureKeepsToTheSoundAndWaitsForSoundThatComesLate)
{
    const ReadoutRun on = PlayWithReadouts(0, kDriftSeconds);
    ASSERT_TRUE(on.drift && on.latency);
    EXPECT_GE(on.drift->samples, size_t(kDriftSeconds - 3));
    EXPECT_GE(on.drift->median, 0);
    EXPECT_GT(on.latency->median, 0);
    EXPECT_LT(on.latency->median, 500);
    EXPECT_NE(on.overlay.find("A/V "), std::string::npos) << on.overlay;
    EXPECT_NE(on.overlay.find(" ms \u00b7 latency "), std::string::npos) << on.overlay;

    const ReadoutRun late = PlayWithReadouts(500, 6);
    ASSERT_TRUE(late.drift && late.latency);
    if (kTimed) {
        EXPECT_LE(on.drift->p95, 120);
        EXPECT_LE(late.drift->p95, 120);
        // A picture waits for sound with a later stamp, which comes 500 ms after it; then at
        // most the two halves of the sound buffer.
        EXPECT_GE(late.latency->median, 500);
        EXPECT_LE(late.latency->median, 500 + 2 * 120 + 60);
    } else {
        EXPECT_LT(on.drift->max, 10000);
        EXPECT_LT(late.latency->max, 60000);
    }
}

TEST(Readouts, EverySampleOfTheRunIsKeptOnceAcrossPollsAndControls)
{
    auto poll = [](const char* json) { return ReadCounters(true, json).drift; };
    ReadoutLog log;
    log.Take(poll(R"({"painted":3,"drift":[],"driftCount":0})"));
    EXPECT_FALSE(log.Summary());
    log.Take(poll(R"({"drift":[40,-5],"driftCount":2})"));
    log.Take(poll(R"({"drift":[40,-5],"driftCount":2})")); // no sample since
    log.Take(poll(R"({"drift":[40,-5,7],"driftCount":3})"));
    // A host that polled too seldom keeps what the control still lists.
    log.Take(poll(R"({"drift":[1,2,3,4,5,6,7,8,9,10],"driftCount":15})"));
    log.NewControl();
    log.Take(poll(R"({"drift":[90],"driftCount":1})"));
    const auto s = log.Summary();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->samples, 14u); // 40 -5 7, 1..10, 90
    EXPECT_EQ(s->median, 6);
    EXPECT_EQ(s->p95, 90);
    EXPECT_EQ(s->max, 90);
    EXPECT_EQ(*log.Last(), 90);
}

// --- What the window says, from what it is told ---------------------------------------------

TEST(CommandLine, BadValuesAreRefusedAndPathsTakenFromTheStartingFolder)
{
    struct Row
    {
        std::vector<std::string> args;
        bool ok;
    };
    for (const Row& row : std::initializer_list<Row>{
             {{"vuelo", "http://c/", "--seconds", "abc"}, false},
             {{"vuelo", "http://c/", "--seconds", "0"}, false},
             {{"vuelo", "http://c/", "--size", "huge"}, false},
             {{"vuelo", "http://c/", "--type", "bogus"}, false},
             {{"vuelo", "http://c/", "--rate", "31"}, false},
             {{"vuelo", "http://c/", "--retry", "-1"}, false},
             {{"vuelo", "http://c/", "--password", "x"}, false},
             {{"mozon", "http://c", "--type", "mpeg"}, false},
             {{"vuelo", "http://c/", "--camera-type", "jpeg"}, false},
             {{"vuelo", "http://c/", "--rate", "Fast", "--size", "640", "--retry", "0"}, true},
             {{"--demo", "mozon", "--seconds", "2.5"}, true},
             {{"vuelo", "http://c/", "--overlay", "--stats"}, true},
             {{"mozon", "http://c", "--overlay"}, false},
         }) {
        Options o;
        EXPECT_EQ(ParseCommandLine(row.args, o).what == ParseResult::Run, row.ok) << row.args[2];
    }
    Options o;
    ASSERT_EQ(ParseCommandLine({"vuelo", "http://c/", "--screenshot", "shot.png",
                                "--password-file", "../pw"},
                               o)
                  .what,
              ParseResult::Run);
    const auto here = std::filesystem::current_path();
    EXPECT_EQ(o.screenshot, (here / "shot.png").string());
    EXPECT_EQ(o.passwordFile, (here.parent_path() / "pw").string());
}

TEST(CameraAddress, UrlFormsBecomeWhatEachControlTakes)
{
    struct Row
    {
        const char* url;
        const char* type;
        const char* controlUrl; // nullptr: refused
        const char* shown;
    };
    for (const Row& r : std::initializer_list<Row>{
             {"http://cam:8080/", "", "http://cam:8080/img/mjpeg.cgi", "http://cam:8080/"},
             {"http://cam:8080", "mpeg", "http://cam:8080/img/video.asf", "http://cam:8080/"},
             {"cam/img/video.asf", "", "http://cam/img/video.asf", "http://cam/"},
             {"HTTP://admin@cam/sub/img/mjpeg.cgi", "", "http://cam/sub/img/mjpeg.cgi",
              "http://cam/sub/"},
             {"http://[::1]:81/", "", "http://[::1]:81/img/mjpeg.cgi", "http://[::1]:81/"},
             {"http://cam/img/video.asf", "jpeg", nullptr, nullptr},
             {"http://admin:secret@cam/", "", nullptr, nullptr},
             {"ftp://cam/", "", nullptr, nullptr},
             {"http://cam/index.html", "", nullptr, nullptr},
             {"http://cam:99999/", "", nullptr, nullptr},
             {"http://cam/img/mjpeg.cgi?Speed=5", "", nullptr, nullptr},
             {"http:///", "", nullptr, nullptr},
         }) {
        CameraAddress a;
        std::string why;
        const bool ok = ViewerAddress(r.url, r.type, a, why);
        ASSERT_EQ(ok, r.controlUrl != nullptr) << r.url << ": " << why;
        if (ok) {
            EXPECT_EQ(a.controlUrl, r.controlUrl) << r.url;
            EXPECT_EQ(a.shown, r.shown) << r.url;
        } else {
            EXPECT_EQ(why.find("secret"), std::string::npos);
        }
    }
    CameraAddress a;
    std::string why;
    ASSERT_TRUE(ZoneAddress("http://cam:81//", a, why));
    EXPECT_EQ(a.controlUrl, "http://cam:81");
    EXPECT_FALSE(ZoneAddress("http://cam/img/video.asf", a, why));
}

namespace {

ControlCounters Viewer(uint64_t painted, std::vector<int> results = {}, bool connected = true)
{
    ControlCounters c;
    c.valid = true;
    c.connected = connected;
    c.pictures = painted;
    c.resultCount = results.size();
    c.lastResult = results.empty() ? 0 : results.back();
    return c;
}

RequestOutcome Outcome(const char* url, int status, int error = 0)
{
    RequestOutcome r;
    r.url = url;
    r.status = status;
    r.error = error;
    return r;
}

} // namespace

TEST(StatusTracker, TellsPlayingStalledReconnectingAndFailuresApart)
{
    struct Step
    {
        int64_t at;
        ControlCounters counters;
        std::vector<RequestOutcome> requests;
        LoginState login;
        Phase phase;
        Failure failure;
    };
    const auto q = "http://c/img/query.cgi";
    const auto m = "http://c/img/mjpeg.cgi";
    struct Story
    {
        const char* name;
        std::vector<Step> steps;
    };
    for (const Story& story : std::initializer_list<Story>{
             {"a still scene keeps playing, a dead camera falls silent",
              {{0, Viewer(0), {Outcome(q, 200), Outcome(m, 200)}, LoginState::None,
                Phase::Connecting, Failure::None},
               {500, Viewer(6), {}, LoginState::None, Phase::Playing, Failure::None},
               {1000, Viewer(12), {}, LoginState::None, Phase::Playing, Failure::None},
               {5000, Viewer(12), {}, LoginState::None, Phase::Silent, Failure::None}}},
             {"a camera that goes away makes the viewer reconnect",
              {{0, Viewer(5), {Outcome(m, 200)}, LoginState::None, Phase::Playing,
                Failure::None},
               {300, Viewer(5, {400, 200}), {Outcome(m, 0, 7)}, LoginState::None,
                Phase::Reconnecting, Failure::NothingListening}}},
             {"no camera at the address",
              {{2000, Viewer(0, {}, false), {Outcome(q, 0, 7)}, LoginState::None,
                Phase::Failed, Failure::NothingListening}}},
             {"a busy camera",
              {{0, Viewer(0, {310}), {Outcome(m, 503)}, LoginState::None, Phase::Failed,
                Failure::Busy}}},
             {"a cancelled login",
              {{0, Viewer(0, {}, false), {Outcome(q, 401)}, LoginState::Cancelled,
                Phase::Failed, Failure::LoginCancelled}}},
             {"a login the camera refused three times",
              {{0, Viewer(0, {}, false), {Outcome(q, 401)}, LoginState::Answered,
                Phase::Failed, Failure::LoginRefused}}},
             {"a web server that is no camera",
              {{0, Viewer(0), {Outcome(q, 404)}, LoginState::None, Phase::Failed,
                Failure::NotACamera}}},
             {"a server that answers no HTTP",
              {{2000, Viewer(0, {}, false), {Outcome(q, 0, 1)}, LoginState::None,
                Phase::Failed, Failure::NotACamera}}},
             {"a server whose stream never brings a picture",
              {{0, Viewer(0, {430}), {Outcome(m, 200)}, LoginState::None, Phase::Reconnecting,
                Failure::None},
               {2000, Viewer(0, {430, 430}), {Outcome(m, 200)}, LoginState::None,
                Phase::Failed, Failure::NotACamera}}},
         }) {
        StatusTracker tracker(true, 3000);
        for (const Step& step : story.steps) {
            for (const RequestOutcome& r : step.requests)
                tracker.OnRequest(r);
            const Status s = tracker.Update(step.at, step.counters, step.login, true);
            EXPECT_EQ(s.phase, step.phase) << story.name << " at " << step.at;
            EXPECT_EQ(s.failure, step.failure) << story.name << " at " << step.at;
        }
    }
}

TEST(StatusTracker, ZoneCountersOfTheProcessCountFromEachNewControl)
{
    StatusTracker tracker(false, 3000);
    ControlCounters c;
    c.valid = c.live = c.streaming = true;
    c.pictures = 500;
    c.resultCount = 3;
    c.lastResult = 400;
    tracker.NewControl();
    tracker.OnRequest(Outcome("http://c/img/video.asf", 200));
    EXPECT_EQ(tracker.Update(0, c, LoginState::None, true).phase, Phase::Connecting);
    c.pictures = 520;
    EXPECT_EQ(tracker.Update(500, c, LoginState::None, true).phase, Phase::Playing);
    c.streaming = false;
    c.resultCount = 4;
    const Status ended = tracker.Update(700, c, LoginState::None, true);
    EXPECT_EQ(ended.phase, Phase::VideoEnded);
    EXPECT_EQ(ended.code, 400);
    // A busy camera, whatever the control shows yet, waits for the user.
    c.resultCount = 5;
    c.lastResult = 310;
    EXPECT_EQ(tracker.Update(900, c, LoginState::None, true).failure, Failure::Busy);
}

TEST(RequestTrace, RequestsReachTheLogWithoutCredentials)
{
    // The trace goes to the log main opened, as camhost's does.
    RequestLog& log = Log();
    (void)log.Take();
    int a = 0, b = 0;
    platform::TraceRequestStart(&a, "GET", "http://admin:pw@cam:81/img/query.cgi");
    platform::TraceRequestStart(&b, "POST", "http://cam:81/ocxparser.cgi");
    platform::TraceRequestEnd(&b, std::chrono::milliseconds(3), {0, 7, "no route", false});
    ASSERT_TRUE(PumpUntil([&] { return log.OldestPending().has_value(); }));
    EXPECT_EQ(log.OldestPending()->first, "http://cam:81/img/query.cgi");
    platform::TraceRequestEnd(&a, std::chrono::milliseconds(12), {401, 0, {}, false});
    std::vector<RequestOutcome> got;
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& r : log.Take())
            got.push_back(r);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].error, 7);
    EXPECT_EQ(got[0].errorText, "no route");
    EXPECT_EQ(got[1].url, "http://cam:81/img/query.cgi");
    EXPECT_EQ(got[1].status, 401);
    EXPECT_FALSE(log.OldestPending());
}

int main(int argc, char** argv)
{
    char dir[] = "/tmp/host-window-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    g_store = std::filesystem::path(dir) / "settings.reg";
    ::setenv("CAMCTL_SETTINGS", g_store.c_str(), 1);
    ::setenv("HOME", dir, 1);
    ::setenv("CAMCTL_SOUND", "virtual", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Log(); // before any module makes a request
    int status = 1;
    {
        QApplication app(argc, argv);
        for (const char* path : {VUELO_MODULE, MOZON_MODULE}) {
            std::string error;
            auto file = host::ModuleFile::Open(path, error);
            if (!file || component::Failed(file->Register())) {
                std::fprintf(stderr, "%s: %s\n", path, error.c_str());
                return 1;
            }
        }
        testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
