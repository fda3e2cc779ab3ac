// A site's store on the run's PostgreSQL server: what may connect, what a bench may do there,
// the site's set-up, TLS with a client certificate, a bench's own store taken over, and a
// reservation whose answer was lost with the connection.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "site_server.h"
#include "store/sqlite_store.h"
#include "temp_dir.h"
#include "test_store.h"

using namespace navkeypad::store;
using ::testing::HasSubstr;

namespace {

bool NoneSeen(const std::string&) {
  return false;
}

// Settings are refused before anything is sent: no password in them, and a server elsewhere only
// with its certificate checked against its name.
TEST(SiteSettings, APasswordOrAnUncheckedServerElsewhereIsRefusedBeforeAnythingIsSent) {
  const struct {
    const char* given;    // a connection string, or a site file's text where it has a '['
    const char* refused;  // "" where the settings may be used
  } rows[] = {
      {"host=/run/postgresql dbname=site", ""},
      {"host=db.example sslmode=verify-full sslrootcert=ca.crt", ""},
      {"host=db.example", "sslmode prefer (the default), which does not prove"},
      {"host=localhost hostaddr=10.0.0.5 sslmode=verify-ca", "with sslmode verify-ca"},
      {"host=db.example sslmode=verify-full password=secret", "hold a password"},
      {"postgresql://bench:secret@localhost/site", "hold a password"},
      {"service=other", "name another service"},
      {"host='unclosed", "cannot be read"},
      {"[other]\nhost=localhost\n", "has no section [navkeypad]"},
      {"[navkeypad]\nhost localhost\n", "line 2 of the site file"},
      {"# a bench\n[navkeypad]\nhost = db.example\nsslmode = verify-full\n", ""},
      {"[navkeypad]\nhost=localhost\npassword=secret\n", "hold a password"},
  };
  TempDir dir;
  for (const auto& [given, refused] : rows) {
    const bool file = std::string(given).find('[') != std::string::npos;
    if (file) WriteBytes(dir.path() / "site.conf", given);
    const Site site = file ? SiteFromServiceFile(dir.file("site.conf"))
                           : SiteFromConnectionString(given, kSiteVariable);
    EXPECT_EQ(site.problem.empty(), !*refused) << given;
    EXPECT_THAT(site.problem, HasSubstr(refused)) << given;
    if (*refused) {
      EXPECT_EQ(OpenPostgresStore(site, {}, 1000)->writable().kind, StoreError::kUnsafe);
    }
  }
  setenv("PGPASSWORD", "secret", 1);
  EXPECT_THAT(SiteFromConnectionString("host=localhost", kSiteVariable).problem,
              HasSubstr("PGPASSWORD"));
  unsetenv("PGPASSWORD");
}

// Only a bench's role, on a schema this program knows, works as a bench.
TEST(Site, ARoleThatIsNoBenchOrASchemaItDoesNotKnowIsRefused) {
  SiteDatabase database;
  RunSql(database.admin(), "CREATE ROLE outsider LOGIN", true);
  const struct {
    const char* role;
    const char* setUp;  // run by the superuser first
    StoreError::Kind kind;
    const char* says;
  } rows[] = {
      {"postgres", "", StoreError::kUnsafe, "is a superuser"},
      {"site_owner", "", StoreError::kUnsafe, "is the site schema's owner"},
      {"outsider", "", StoreError::kNoAccess, "is not in the group navkeypad_bench"},
      {"bench_1", "UPDATE navkeypad.schema_version SET version = 2", StoreError::kUnknownVersion,
       "set up by a later version of this program (its schema 2"},
      {"bench_1", "UPDATE navkeypad.schema_version SET version = 0", StoreError::kUnknownVersion,
       "site init"},
      {"bench_1", "DROP SCHEMA navkeypad CASCADE", StoreError::kUnreadable,
       "has no schema navkeypad; its owner makes it with"},
  };
  for (const auto& row : rows) {
    if (*row.setUp) RunSql(database.admin(), row.setUp);
    const StoreError error = database.open(row.role)->reserve("VNK-1", {});
    EXPECT_EQ(error.kind, row.kind) << row.role << " " << row.setUp << ": " << error.message;
    EXPECT_THAT(error.message, HasSubstr(row.says));
  }
}

// What a bench may do on the server is what its program needs: no change to the log, to another
// bench's rows, or to the name of the bench a row is of.
TEST(Site, ABenchMayChangeOnlyItsOwnRowsAndAddToTheLogNeverChangeIt) {
  SiteDatabase database;
  const auto other = database.open("bench_2");
  ASSERT_FALSE(other->reserve("VNK-2", {"1-1", "test"}));
  ASSERT_FALSE(other->changeRecords(
      [](auto& records) { records.push_back(SiteDatabase::Record("VNK-2")); }));
  ASSERT_FALSE(other->append({}));
  const std::string bench = database.connection("bench_1");
  const struct {
    const char* sql;
    const char* answer;  // the first value, or the refusal
  } rows[] = {
      {"UPDATE navkeypad.log SET line = '{}' RETURNING 1", "permission denied"},
      {"DELETE FROM navkeypad.log", "permission denied"},
      {"INSERT INTO navkeypad.log(id, time, computer, port, serial, line, bench) VALUES "
       "('x', '', '', '', '', '{}', 'bench_2')",
       "permission denied"},
      {"UPDATE navkeypad.records SET bench = 'bench_1'", "permission denied"},
      {"WITH c AS (UPDATE navkeypad.records SET record = '{}' RETURNING 1) SELECT count(*) FROM c",
       "0"},
      {"WITH c AS (DELETE FROM navkeypad.records RETURNING 1) SELECT count(*) FROM c", "0"},
      {"WITH c AS (UPDATE navkeypad.serials SET state = 'void' RETURNING 1) SELECT count(*) FROM c",
       "0"},
      {"UPDATE navkeypad.schema_version SET version = 9", "permission denied"},
      {"SELECT bench FROM navkeypad.serials WHERE serial = 'VNK-2'", "bench_2"},
  };
  for (const auto& row : rows) EXPECT_THAT(RunSql(bench, row.sql, true), HasSubstr(row.answer));
  std::vector<PendingUpgrade> records;
  ASSERT_FALSE(database.open("bench_1")->records(records));
  EXPECT_THAT(records, ::testing::IsEmpty());  // bench_2's record stays at bench_2's port
}

// A record goes to another bench only whole, from one bench, and not while a program restores it.
TEST(Site, ARecordIsTakenToAnotherBenchOnlyWhenNoProgramHoldsIt) {
  SiteDatabase database;
  const PendingUpgrade record = SiteDatabase::Record("VNK-M");
  const auto first = database.open("bench_1");
  ASSERT_FALSE(first->changeRecords([&](auto& records) { records.push_back(record); }));
  ASSERT_FALSE(first->claimRecord(record));
  const auto second = database.open("bench_2");
  std::vector<PendingUpgrade> taken;
  EXPECT_EQ(second->takeOver("VNK-M", "2-4", taken).kind, StoreError::kBusy);
  ASSERT_FALSE(first->releaseRecord(record));
  ASSERT_FALSE(second->takeOver("VNK-M", "2-4", taken));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].port, "2-4");
  std::vector<PendingUpgrade> kept;
  ASSERT_FALSE(second->records(kept));
  EXPECT_EQ(kept, taken);  // and none kept at the first bench any more:
  EXPECT_EQ(RunSql(database.admin(), "SELECT count(*) FROM navkeypad.records"), "1");
  // Kept at two other benches: which is this keypad's, nobody can tell.
  for (const char* bench : {"bench_1", "bench_tls"}) {
    ASSERT_FALSE(database.open(bench)->changeRecords(
        [&](auto& records) { records.push_back(SiteDatabase::Record("VNK-N")); }));
  }
  EXPECT_EQ(second->takeOver("VNK-N", "2-4", taken).kind, StoreError::kTaken);
}

TEST(Site, InitIsTheOwnersAndBringsTheSchemaForwardOnce) {
  SiteDatabase database;  // initialised once by its owner
  std::vector<std::string> said;
  ASSERT_FALSE(InitSite(database.site("site_owner"), said));
  ASSERT_EQ(said.size(), 1u);  // nothing brought forward, the grants given again
  EXPECT_THAT(said[0], HasSubstr("at version 1, and the group navkeypad_bench has a bench's"));
  EXPECT_EQ(InitSite(database.site("bench_1"), said).kind, StoreError::kNoAccess);
  RunSql(database.admin(), "UPDATE navkeypad.schema_version SET version = 7");
  EXPECT_EQ(InitSite(database.site("site_owner"), said).kind, StoreError::kUnknownVersion);
  EXPECT_EQ(RunSql(database.admin(), "SELECT version FROM navkeypad.schema_version"), "7");
}

// A bench proves itself with its certificate, and checks the server's against its address.
TEST(Site, ABenchWithAClientCertificateReachesTheServerOverTls) {
  SiteDatabase database;
  const std::string tls = RunsServer().at("tls");
  const std::string base = "host=127.0.0.1 port=" + RunsServer().at("port") +
                           " dbname=" + database.name() +
                           " user=bench_tls sslmode=verify-full sslcert=" + tls +
                           "/bench_tls.crt sslkey=" + tls + "/bench_tls.key sslrootcert=";
  const auto site = [&](const char* authority) {
    return OpenPostgresStore(SiteFromConnectionString(base + tls + authority, "t"), {}, 5000);
  };
  EXPECT_FALSE(site("/ca.crt")->reserve("VNK-100", {}));
  // A server whose certificate another authority signed is not the site's.
  EXPECT_THAT(site("/bench_tls.crt")->writable().message, HasSubstr("certificate verify failed"));
}

TEST(Site, ABenchsOwnStoreIsBroughtOverOnceAndItsSequencesGoOn) {
  SiteDatabase database;
  TempDir dir;
  StorePlace place;
  place.file = dir.file("bench.sqlite3");
  {
    const auto own = OpenSqliteStore(place);
    std::string serial;
    for (int i = 0; i < 3; ++i)
      ASSERT_FALSE(own->reserveNext("VNK-001", NoneSeen, {"1-1", "t"}, serial));
    ASSERT_FALSE(own->changeRecords(
        [](auto& records) { records.push_back(SiteDatabase::Record("VNK-002")); }));
    ASSERT_FALSE(own->append({}));
  }
  // Before the site, another bench gave numbers of the same sequence, two of them this bench's.
  const auto other = database.open("bench_2");
  ASSERT_FALSE(other->reserve("VNK-002", {}));
  ASSERT_FALSE(other->reserve("VNK-005", {}));
  for (const char* cameIn : {"1 record(s), 2 serial number(s), 1 log line(s) and 1 sequence(s)",
                             "0 record(s), 0 serial number(s), 0 log line(s) and 0 sequence(s)"}) {
    StoreContents contents;
    ASSERT_FALSE(ReadStoreContents(place, contents));
    std::vector<std::string> said;
    ASSERT_FALSE(BringOverToSite(contents, place.file, database.site("bench_1"), said));
    EXPECT_THAT(said,
                ::testing::ElementsAre(HasSubstr(cameIn),
                                       HasSubstr("1 serial number(s) of this bench were "
                                                 "given elsewhere on the site too (VNK-002)")));
  }
  const auto site = database.open("bench_1");
  // The sequence goes on, past VNK-005 (bench_2's).
  for (const char* expected : {"VNK-004", "VNK-006"}) {
    std::string next;
    ASSERT_FALSE(site->reserveNext("VNK-001", NoneSeen, {}, next));
    EXPECT_EQ(next, expected);
  }
}

// A server of the test's own, which it stops and starts again; stopped and removed at the end.
class OwnServer {
 public:
  explicit OwnServer(const TempDir& dir) : where_(dir.file("server.where")) {
    if (control("start") != 0) throw std::runtime_error("the test's own server did not start");
    server = ServerOf(where_);
  }
  ~OwnServer() { control("stop"); }
  int control(const std::string& action) const {
    const std::string command = NAVKEYPAD_TEST_SERVER_SCRIPT " " + action + " " + where_;
    return std::system((command + " >/dev/null").c_str());
  }
  const std::string where_;
  TestServer server;
};

// Away, no number is given and nothing new is kept; what is logged and the records that only go
// wait in the bench's own store, and are sent first, once, when the server is back.
TEST(Site, WhileTheServerIsAwayNoNumberIsGivenAndWhatWaitsIsSentOnceItIsBack) {
  TempDir dir;
  OwnServer own(dir);
  SiteDatabase database(own.server);
  StorePlace bench;
  bench.file = dir.file("bench.sqlite3");
  const auto store = OpenPostgresStore(database.site("bench_1"), bench, 2000);
  const PendingUpgrade record = SiteDatabase::Record("VNK-7");
  ASSERT_FALSE(store->changeRecords([&](auto& records) { records.push_back(record); }));
  ASSERT_EQ(own.control("pause"), 0);
  std::string serial;
  EXPECT_EQ(store->reserveNext("VNK-1", NoneSeen, {}, serial).kind, StoreError::kAway);
  EXPECT_EQ(store->reserve("VNK-9", {}).kind, StoreError::kAway);
  EXPECT_EQ(store->changeRecords([&](auto& records) { records.push_back(record); }).kind,
            StoreError::kAway);
  EXPECT_FALSE(store->writable());  // what is done can still be logged
  EXPECT_FALSE(store->append({}));
  EXPECT_THAT(store->takeNotices(),
              ::testing::ElementsAre(HasSubstr("line waits in this bench's store " + bench.file)));
  const StoreError removal = store->changeRecords([](auto& records) { records.clear(); });
  EXPECT_EQ(removal.kind, StoreError::kQueued);
  ASSERT_EQ(own.control("resume"), 0);
  std::vector<PendingUpgrade> kept;
  ASSERT_FALSE(store->records(kept));
  EXPECT_THAT(kept, ::testing::IsEmpty());
  EXPECT_THAT(store->takeNotices(),
              ::testing::ElementsAre(HasSubstr("1 line(s) of the service log and 1 record "
                                               "removal(s) that waited in this bench's store")));
  ASSERT_FALSE(OpenPostgresStore(database.site("bench_1"), bench, 2000)->writable());
  EXPECT_EQ(RunSql(database.admin(), "SELECT count(*) FROM navkeypad.log"), "1");
}

// Forwards a client on 127.0.0.1 to the server's socket; once, it cuts both ends right after it
// has passed on a COMMIT, so that the server has kept the change and the client never hears so.
class CuttingProxy {
 public:
  CuttingProxy() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] {
      for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;) {
        const int server = toServer();
        pumps_.emplace_back([=, this] { pump(client, server, true); });
        pumps_.emplace_back([=, this] { pump(server, client, false); });
      }
    });
  }
  ~CuttingProxy() {
    shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    for (std::thread& pump : pumps_) pump.join();
    close(listener_);
  }
  int port() const { return port_; }
  bool cut() const { return cut_; }

 private:
  // Passes bytes on until either end goes, or the answer to the first COMMIT comes.
  void pump(int from, int to, bool fromClient) {
    char bytes[65536];
    for (ssize_t got; (got = read(from, bytes, sizeof bytes)) > 0;) {
      if (fromClient && std::string(bytes, got).find("COMMIT") != std::string::npos)
        committing_ = true;
      if ((!fromClient && committing_ && !cut_.exchange(true)) || write(to, bytes, got) != got)
        break;
    }
    shutdown(from, SHUT_RDWR), shutdown(to, SHUT_RDWR);
  }
  static int toServer() {
    const std::string path = RunsServer().at("socket") + "/.s.PGSQL." + RunsServer().at("port");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{AF_UNIX, {}};
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }
  int listener_;
  int port_ = 0;
  std::atomic<bool> committing_{false}, cut_{false};
  std::vector<std::thread> pumps_;
  std::thread accepting_;
};

TEST(Site, AReservationWhoseCommitWasNeverAnsweredGivesTheNumberItKept) {
  SiteDatabase database;
  CuttingProxy proxy;
  const auto store =
      OpenPostgresStore(SiteFromConnectionString(
                            "host=127.0.0.1 sslmode=disable port=" + std::to_string(proxy.port()) +
                                " dbname=" + database.name() + " user=bench_1",
                            "t"),
                        {}, 5000);
  ASSERT_FALSE(store->writable());
  std::string serial;
  ASSERT_FALSE(store->reserveNext("VNK-500", NoneSeen, {"1-1", "t"}, serial));
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(serial, "VNK-500");
  EXPECT_EQ(RunSql(database.admin(), "SELECT count(*) FROM navkeypad.serials"), "1");
  ASSERT_FALSE(store->reserveNext("VNK-500", NoneSeen, {"1-1", "t"}, serial));
  EXPECT_EQ(serial, "VNK-501");
}

}  // namespace
