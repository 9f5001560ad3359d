// kvimport import and run over SQLite tables, as a user runs them.

#include "TestSupport.h"

#include <sqlite3.h>

namespace kv {
namespace {

using test::RunCli;
using test::SqliteQuery;

class ImportCommand : public ::testing::Test {
protected:
    ImportCommand() {
        src = dir.File("src.sqlite");
        dest = dir.File("dest.sqlite");
        SqliteQuery(
            src, "CREATE TABLE customers(ID INTEGER PRIMARY KEY, NAME TEXT, BALANCE REAL, JOINED DATE, "
                 "ACTIVE BOOLEAN);"
                 "INSERT INTO customers VALUES (1,'Ada',10.5,'2020-01-02',1),(2,'Bob',NULL,'2021-05-06',0),"
                 "(3,'Cy',3,NULL,1);");
    }
    test::TempDir dir;
    std::string src, dest;
};

TEST_F(ImportCommand, CreatesTheTableAndReportsTheCounts) {
    test::CliResult r = RunCli({"import", src, "--source-table", "customers", "--db", dest});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Processed: 3\nAdded: 3\nUpdated: 0\nDeleted: 0\nSkipped: 0\nErrors: 0\n"
                     "The data import process has completed successfully.\n");
    EXPECT_EQ(SqliteQuery(dest, "SELECT * FROM customers"),
              "1|Ada|10.5|2020-01-02|1\n2|Bob|null|2021-05-06|0\n3|Cy|3.0|null|1");
    EXPECT_EQ(SqliteQuery(dest, "SELECT group_concat(type) FROM pragma_table_info('customers')"),
              "INTEGER,TEXT,REAL,DATE,BOOLEAN");
}

TEST_F(ImportCommand, KeysMappingsLookupsAndASavedSpecification) {
    SqliteQuery(
        dest,
        "CREATE TABLE states(Code TEXT, Name TEXT); INSERT INTO states VALUES ('A','Active'),('B','Idle');"
        "CREATE TABLE people(ID INTEGER, NAME TEXT, STATE TEXT); INSERT INTO people VALUES (2,'old',NULL);");
    const std::string spec = dir.File("people.kvi");
    test::CliResult r =
        RunCli({"import",         src,
                "--source-table", "customers",
                "--db",           dest,
                "--table",        "people",
                "--mode",         "appendupdate",
                "--keys",         "ID",
                "--map",          "ID=ID",
                "--map",          "NAME=UPPER(NAME) + '!'",
                "--map",          "STATE=LOOKUP('states', 'Code', IIF(ACTIVE, 'A', 'B'), '~Name~')",
                "--lookup",       "states",
                "--save-spec",    spec,
                "--quiet"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(SqliteQuery(dest, "SELECT * FROM people ORDER BY ID"),
              "1|ADA!|Active\n2|BOB!|Idle\n3|CY!|Active");

    // The same settings again: every row now updates.
    SqliteQuery(src, "UPDATE customers SET NAME = lower(NAME)");
    r = RunCli({"run", spec, "--db", dest, "--lookup", "states"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Added: 0\nUpdated: 3\n"), std::string::npos) << r.Out;
    EXPECT_EQ(SqliteQuery(dest, "SELECT NAME FROM people ORDER BY ID"), "ADA!\nBOB!\nCY!");
}

TEST_F(ImportCommand, SqlInsteadOfChangingTheTable) {
    SqliteQuery(dest,
                "CREATE TABLE customers(ID INTEGER, NAME TEXT); INSERT INTO customers VALUES (1, 'x');");
    SqliteQuery(src, "UPDATE customers SET NAME = 'O''Hara' WHERE ID = 2");
    const std::string sql = dir.File("out.sql");
    test::CliResult r =
        RunCli({"import", src, "--source-table", "customers", "--db", dest, "--sql", sql, "--mode",
                "appendupdate", "--keys", "ID", "--map", "ID=ID", "--map", "NAME=NAME + '!'", "--quiet"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(test::ReadFile(sql),
              "UPDATE \"customers\" SET \"ID\" = 1, \"NAME\" = 'Ada!' WHERE \"ID\" = 1;\r\n"
              "INSERT INTO \"customers\" (\"ID\", \"NAME\") VALUES (2, 'O''Hara!');\r\n"
              "INSERT INTO \"customers\" (\"ID\", \"NAME\") VALUES (3, 'Cy!');\r\n");
    EXPECT_EQ(SqliteQuery(dest, "SELECT count(*) FROM customers"), "1"); // untouched
}

// A script for a table the import would create starts by creating it, and replays on an empty database
// whatever the names hold.
TEST_F(ImportCommand, SqlScriptsReplayOnAnEmptyDatabase) {
    SqliteQuery(src, "CREATE TABLE odd(\"[x]\" INTEGER, \"a\"\"b\" TEXT, \"c]d\" REAL); "
                     "INSERT INTO odd VALUES (1, 'it''s', 1.5), (2, NULL, NULL);");
    const std::string sql = dir.File("odd.sql");
    test::CliResult r =
        RunCli({"import", src, "--source-table", "odd", "--db", dest, "--sql", sql, "--quiet"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(SqliteQuery(dest, "SELECT count(*) FROM sqlite_master"), "0"); // nothing created in dest
    const std::string replay = dir.File("replay.sqlite");
    SqliteQuery(replay, test::ReadFile(sql));
    EXPECT_EQ(SqliteQuery(replay, "SELECT * FROM odd"), SqliteQuery(src, "SELECT * FROM odd"));
    EXPECT_EQ(SqliteQuery(replay, "SELECT group_concat(name, ' ') FROM pragma_table_info('odd')"),
              "[x] a\"b c]d");
}

TEST_F(ImportCommand, FailingRowsAreReportedAndTheOthersImported) {
    SqliteQuery(dest, "CREATE TABLE t(ID INTEGER, BAL REAL NOT NULL)");
    test::CliResult r = RunCli({"import", src, "--source-table", "customers", "--db", dest, "--table", "t",
                                "--map", "ID=ID", "--map", "BAL=BALANCE"});
    EXPECT_EQ(r.Status, 4); // finished, with problems
    EXPECT_EQ(r.Err, "Row 2: NOT NULL constraint failed: t.BAL\n");
    EXPECT_NE(r.Out.find("Added: 2\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Errors: 1\nThe data import process has finished with problems.\n"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(SqliteQuery(dest, "SELECT ID FROM t"), "1\n3");
    // The user may say that failed rows are acceptable.
    r = RunCli({"import", src, "--source-table", "customers", "--db", dest, "--table", "t", "--map", "ID=ID",
                "--map", "BAL=BALANCE", "--allow-errors", "--quiet"});
    EXPECT_EQ(r.Status, 0);
}

TEST_F(ImportCommand, AnUnwritableDatabaseFailsAtTheFirstRow) {
    SqliteQuery(dest, "CREATE TABLE t(ID INTEGER)");
    // Another connection holds the write lock for the whole run.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dest.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    test::CliResult r = RunCli({"import", src, "--source-table", "customers", "--db", dest, "--table", "t",
                                "--map", "ID=ID", "--quiet"});
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("database is locked\n"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("Row "), std::string::npos) << r.Err;
}

TEST_F(ImportCommand, AbortingKeepsOnlyWholeCommits) {
    SqliteQuery(dest, "CREATE TABLE t(ID INTEGER, BAL REAL NOT NULL)");
    SqliteQuery(src, "INSERT INTO customers VALUES (4,'Di',4,NULL,1),(5,'Ed',NULL,NULL,1),(6,'Fi',6,NULL,1)");
    test::CliResult r =
        RunCli({"import", src, "--source-table", "customers", "--db", dest, "--table", "t", "--map", "ID=ID",
                "--map", "BAL=IIF(ID = 5, NULL, 1)", "--commit-count", "3", "--abort-on-error"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("Row 5, column BAL: "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("The last row written since the last commit was rolled back"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Out.find("An error has occurred during the data import process.\n"), std::string::npos)
        << r.Out;
    // Commits of exactly three rows: rows 1 to 3 stay, row 4 goes with the failure.
    EXPECT_EQ(SqliteQuery(dest, "SELECT group_concat(ID) FROM t"), "1,2,3");
}

TEST_F(ImportCommand, UsageAndSetupErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"import", "x.sqlite", "--db", "d.sqlite"}, 2, "an SQLite source needs --source-table NAME"},
        {{"import", "x.unknown", "--db", "d.sqlite"}, 2, "cannot tell the format"},
        {{"import", "x.sqlite", "--source-table", "t"}, 2, "--db DEST.sqlite is needed"},
        {{"import", "x.sqlite", "--source-table", "t", "--db", "d.sqlite", "--mode", "upsert"},
         2,
         "--mode expects one of"},
        {{"import", "missing.sqlite", "--source-table", "t", "--db", "d.sqlite"},
         1,
         "Cannot open file \"missing.sqlite\""},
        {{"run", "missing.kvi", "--db", "d.sqlite"}, 1, "File missing.kvi not exist."},
        {{"import", "x.csv", "--db", "d.sqlite", "--delimeter", ","},
         2,
         "unknown option --delimeter; did you mean --delimiter?"},
        {{"import", "x.csv", "--db", "d.sqlite", "--commitcount", "5"},
         2,
         "unknown option --commitcount; did you mean --commit-count?"},
        {{"import", "x.csv", "--db", "d.sqlite", "--frobnicate"}, 2, "unknown option --frobnicate\n"},
        {{"import", "x.csv", "--db", "d.sqlite", "--source-table", "t"},
         2,
         "--source-table is not an option of text sources"},
        {{"import", "x.csv", "--db", "d.sqlite", "--format", "wk1"},
         2,
         "--format expects one of dbf, ods, postgresql, spss, sqlite, text, vcalendar, xls, xml; got 'wk1'"},
        {{"preview", "x.csv", "--rows", "x"}, 2, "--rows expects a number, got 'x'"},
        // libpq's message with the host, never the password.
        {{"import", "-", "--db", "postgresql://me:pa55word@localhost:1/shop"},
         1,
         "Cannot connect to PostgreSQL on host \"localhost\": connection to server at \"localhost\""},
    };
    for (const Case& c : cases) {
        test::CliResult r = RunCli(c.args);
        EXPECT_EQ(r.Status, c.status) << c.err;
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("pa55word"), std::string::npos) << r.Err;
    }
    test::CliResult r =
        RunCli({"import", src, "--source-table", "customers", "--db", dest, "--mode", "update"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Property  wasn't specified.\n");
    r = RunCli({"import", src, "--source-table", "nope", "--db", dest});
    EXPECT_EQ(r.Err, "The source database has no table \"nope\".\n");
}

} // namespace
} // namespace kv
