// The PostgreSQL archive end to end: two velmora FastCGI nodes behind one nginx write one real
// database the test starts itself; a database that stops costs no post.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "ChildProcess.h"
#include "PostgresServer.h"
#include "SecondNode.h"
#include "VelmoraSite.h"

using namespace velmora;
using namespace velmora::test;

namespace {

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class ArchivePostgres : public ::testing::Test {
protected:
    void SetUp() override {
        FastCgiSetup setup{TServerKind::Nginx, 4};
        site = std::make_unique<VelmoraSite>(VELMORA_PROGRAM, std::vector<std::string>{}, std::vector<std::string>{},
                                             TwoNodeUpstream(), nullptr, &setup);
        site->WriteStandardSettings("nj");
        second = std::make_unique<SecondNode>(*site);
    }
    void TearDown() override {
        second->Stop();
        std::string errors = site->ServerErrors() + ReadWholeFile(site->Dir() + "/node2.out");
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    }
    // Both nodes, one site (one store prefix), one database; private, for the password in it.
    void Configure(const std::string& conf) {
        for (const std::string& path : {site->CgiFile("VELMORA.CONF"), second->Folder() + "VELMORA.CONF"}) {
            WriteWholeFile(path, "archive = " + pg.Url() + "\nstore_prefix = shop:\narchive_timeout_ms = 1000\n" + conf);
            ::chmod(path.c_str(), 0600);
        }
        second->Start(4);
    }
    bool Post(int n) const {
        return site->Curl({"--data-binary", "n=" + std::to_string(n)}, second->Url()).Body.find(ThankYou) != std::string::npos;
    }
    TChildResult Ini(const std::vector<std::string>& args) const {
        TChildRun run;
        run.Args = {VELMORA_INI};
        run.Args.insert(run.Args.end(), args.begin(), args.end());
        run.Env = InheritedEnvironment();
        return RunChild(run);
    }
    // The count of a state, polled while the sender thread delivers (at most 30 s).
    bool ReachesState(const std::string& dir, const std::string& line) const {
        for (int i = 0; i < 300; ++i) {
            if (Ini({"archive", "stats", dir}).Out.find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    PostgresServer pg;
    std::unique_ptr<VelmoraSite> site;
    std::unique_ptr<SecondNode> second;
};

TEST_F(ArchivePostgres, TwoNodesWriteOneDatabaseAndTheSenderSettlesEveryPost) {
    Configure("delivery = background\n");
    for (int n = 1; n <= 20; ++n) ASSERT_TRUE(Post(n)) << site->Log();
    EXPECT_EQ(site->Mails(20).size(), 20u);
    EXPECT_GT(ReadSettingsFile(site->CgiFile("VELMORA.INI"))->Counter(), 0);
    EXPECT_GT(ReadSettingsFile(second->Folder() + "VELMORA.INI")->Counter(), 0);
    EXPECT_TRUE(ReachesState(second->Folder(), "delivered 20\n")) << Ini({"archive", "stats", second->Folder()}).Out;
    std::string all = Ini({"archive", "export", site->CgiFile(""), "--format", "ndjson"}).Out;
    EXPECT_EQ(CountOf(all, "\"name\":\"n\""), 20) << all;
    for (int n = 1; n <= 20; ++n) EXPECT_NE(all.find("\"value\":\"" + std::to_string(n) + "\""), std::string::npos) << n;
    EXPECT_EQ(Ini({"check", second->Folder()}).Out.find("archive"), std::string::npos);
}

TEST_F(ArchivePostgres, AStoppedDatabaseCostsNoPostAndIsLogged) {
    Configure("");
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(Post(n)) << site->Log();
    pg.Stop();
    for (int n = 4; n <= 9; ++n) EXPECT_TRUE(Post(n)) << site->Log();
    EXPECT_EQ(site->Mails(9).size(), 9u);
    std::string logs = site->Log() + ReadWholeFile(second->Folder() + "Log/velmora.Log");
    EXPECT_GE(CountOf(logs, "Archive postgresql://velmora:***@127.0.0.1"), 1) << logs;
    EXPECT_EQ(logs.find("pg-secret-for-tests"), std::string::npos);
    EXPECT_NE(Ini({"check", site->CgiFile("")}).Out.find("archive postgresql://velmora:***@"), std::string::npos);
    pg.Start();
    EXPECT_TRUE(Post(10));
    EXPECT_NE(Ini({"archive", "stats", site->CgiFile("")}).Out.find("mailed 4\n"), std::string::npos);
}

}  // namespace
