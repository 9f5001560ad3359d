// Destination databases through TKvDatabase alone, run on every kind in DatabaseTargets, and the choice
// OpenDatabase makes from a target.

#include "datasets/KvDatabase.h"
#include "DatabaseTargets.h"
#include "datasets/KvSQLiteDataSet.h"

#include <memory>

namespace kv {
namespace {

using test::ErrorOf;
using test::Field;
using test::Insert;

class DatabaseTest : public ::testing::TestWithParam<test::DatabaseTarget> {
protected:
    DatabaseTest() : db(*OpenTarget(GetParam(), dir, &root)) {}

    std::unique_ptr<TDataSet> Open(const std::string& table) {
        return std::unique_ptr<TDataSet>(db.OpenDataSet(table, nullptr));
    }
    // The table's rows as "a|b" lines, read through a dataset of its own.
    std::string Rows(const std::string& table) {
        auto ds = Open(table);
        std::string rows;
        for (; !ds->Eof(); ds->Next()) {
            if (!rows.empty()) rows += "\n";
            for (int i = 0; i < ds->FieldCount(); ++i) rows += (i ? "|" : "") + ds->Fields(i).AsString();
        }
        return rows;
    }

    test::TempDir dir;
    TComponent root;
    TKvDatabase& db;
};

TEST_P(DatabaseTest, CreateTableThenOpenDataSetForAnOwner) {
    const std::vector<TFieldDef> columns = {Field("Code", ftString), Field("Qty", ftInteger)};
    EXPECT_FALSE(db.TableExists("stock"));
    db.CreateTable("stock", columns);
    EXPECT_TRUE(db.TableExists("stock"));
    EXPECT_THROW(db.CreateTable("stock", columns), EDatabaseError);
    EXPECT_EQ(ErrorOf([&] { db.CreateTable("bare", {}); }), "Table 'bare' needs at least one column");
    EXPECT_FALSE(db.TableExists("bare"));

    TComponent owner;
    EXPECT_TRUE(db.OpenDataSet("stock", &owner)->Active());
    EXPECT_THROW(db.OpenDataSet("missing", &owner), EDatabaseError);
    EXPECT_EQ(owner.ComponentCount(), 1); // nothing left behind by the failure
}

TEST_P(DatabaseTest, NamesHoldingQuotesAndSeparatorsAreQuoted) {
    const std::string table = "we\"ird] name;";
    const std::vector<std::string> names = {"a\"b", "c]d", "semi;colon", "with space", "Ünï", "select"};
    std::vector<TFieldDef> columns;
    for (const std::string& name : names) columns.push_back(Field(name, ftString));
    db.CreateTable(table, columns);
    EXPECT_TRUE(db.TableExists(table));

    std::string list, values;
    for (size_t i = 0; i < names.size(); ++i) {
        list += (i ? ", " : "") + db.QuoteIdentifier(names[i]);
        values += (i ? ", '" : "'") + std::to_string(i) + "'";
    }
    db.Execute("INSERT INTO " + db.QuoteIdentifier(table) + " (" + list + ") VALUES (" + values + ")");
    auto ds = Open(table);
    ASSERT_EQ(ds->FieldCount(), static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ds->Fields(static_cast<int>(i)).FieldName(), names[i]);
        EXPECT_EQ(ds->Fields(static_cast<int>(i)).AsString(), std::to_string(i));
    }
}

TEST_P(DatabaseTest, EachTypeNameReadsBackAsAFieldOfTheSameKind) {
    const TFieldType storable[] = {ftSmallint,   ftInteger, ftWord, ftLargeint, ftFloat,    ftCurrency,
                                   ftBCD,        ftBoolean, ftDate, ftTime,     ftDateTime, ftString,
                                   ftWideString, ftMemo,    ftBlob, ftBytes,    ftGraphic};
    std::vector<TFieldDef> columns;
    for (TFieldType type : storable) {
        EXPECT_NE(db.TypeName(type), "") << FieldTypeName(type);
        columns.push_back(Field(std::string("c") + FieldTypeName(type), type));
    }
    db.CreateTable("types", columns);
    auto ds = Open("types");
    ASSERT_EQ(ds->FieldCount(), static_cast<int>(std::size(storable)));
    for (size_t i = 0; i < std::size(storable); ++i)
        EXPECT_EQ(test::KindOf(ds->Fields(static_cast<int>(i)).DataType()), test::KindOf(storable[i]))
            << FieldTypeName(storable[i]);

    for (TFieldType type : {ftCursor, ftDataSet, ftADT, ftInterface})
        EXPECT_EQ(ErrorOf([&] { db.TypeName(type); }),
                  std::string("No column type holds fields of type ") + FieldTypeName(type));
}

TEST_P(DatabaseTest, TransactionsKeepWholeCommitsOnly) {
    db.CreateTable("t", {Field("N", ftInteger, true)});
    auto ds = Open("t");
    EXPECT_FALSE(db.InTransaction());
    db.Rollback(); // nothing to roll back: no error
    EXPECT_THROW(db.Commit(), EDatabaseError);

    db.StartTransaction();
    EXPECT_TRUE(db.InTransaction());
    EXPECT_THROW(db.StartTransaction(), EDatabaseError);
    EXPECT_TRUE(db.InTransaction());
    Insert(*ds, {1});
    Insert(*ds, {2});
    db.Commit();
    EXPECT_FALSE(db.InTransaction());

    // A row the database refuses costs neither the transaction nor the rows before and after it.
    db.StartTransaction();
    Insert(*ds, {3});
    EXPECT_THROW(Insert(*ds, {Variant::Null()}), EDatabaseError);
    ds->Cancel();
    EXPECT_THROW(db.Execute("INSERT INTO nowhere VALUES (1)"), EDatabaseError);
    EXPECT_TRUE(db.InTransaction());
    Insert(*ds, {4});
    db.Commit();

    db.StartTransaction();
    Insert(*ds, {5});
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(Rows("t"), "1\n2\n3\n4");
    int seen = 0; // the dataset that wrote the rolled-back row walks what is left
    for (ds->First(); !ds->Eof(); ds->Next()) ++seen;
    EXPECT_EQ(seen, 4);
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseTest, ::testing::ValuesIn(test::DatabaseTargets()),
                         test::TargetName);

TEST(OpenDatabase, ChoosesTheDatabaseByTarget) {
    test::TempDir dir;
    // No server listens there: the PostgreSQL kind was chosen when the connection is what fails, and the
    // message names the host, never the password.
    const std::string postgres = "unwritable: Cannot connect to PostgreSQL on host \"localhost\": ";
    const struct {
        std::string target, description, error;
    } cases[] = {
        {dir.File("sales.db"), "SQLite database \"" + dir.File("sales.db") + "\"", ""},
        {":memory:", "SQLite database in memory", ""},
        {dir.File("a=5.db"), "SQLite database \"" + dir.File("a=5.db") + "\"", ""}, // a file holding "="
        {"postgresql://importer:s3cret-pw@localhost:1/sales", "", postgres},
        {"POSTGRES://importer:s3cret-pw@localhost:1/sales", "", postgres},
        {"host=localhost port=1 user=importer password=s3cret-pw dbname=sales", "", postgres},
        {"host=localhost password=s3cret-pw port=notaport", "", postgres},
        {"  dbname = sales port=1", "", "unwritable: Cannot connect to PostgreSQL"},
        {" ", "", "No database given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TComponent root;
        TKvDatabase* db = nullptr;
        std::string error;
        try {
            db = OpenDatabase(c.target, &root);
        } catch (const EDatabaseUnwritable& e) {
            error = std::string("unwritable: ") + e.what();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(error.empty(), c.error.empty());
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
        EXPECT_EQ(root.ComponentCount(), db ? 1 : 0);
        if (!db) continue;
        EXPECT_NE(dynamic_cast<TKvSQLiteDatabase*>(db), nullptr);
        EXPECT_EQ(db->Description(), c.description);
    }
}

} // namespace
} // namespace kv
