#pragma once

#include "Database.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace localsupabase {

struct Column
{
    std::string name;
    unsigned typeOid = 0;
};

struct ForeignKey
{
    std::string table; // the referencing table
    std::vector<std::string> columns;
    std::string referencedTable;
    std::vector<std::string> referencedColumns;
};

struct Table
{
    std::string name;
    std::vector<Column> columns; // in table order
    std::vector<std::string> primaryKey;
    std::vector<std::vector<std::string>> uniqueKeys; // primary key included
    const Column *column(const std::string &name) const;
};

struct Function
{
    std::string name;
    std::vector<std::string> argNames; // input arguments, in order
    std::vector<unsigned> argTypes;
    std::vector<char> argCategories; // pg_type.typcategory of each input argument
    int defaultCount = 0; // the last defaultCount inputs have defaults
    std::vector<std::string> resultColumns; // of RETURNS TABLE (…) or OUT arguments; else empty
    bool returnsSet = false;
    bool returnsVoid = false;
    bool returnsComposite = false;
    bool readOnly = false; // stable or immutable
};

// What the REST interface may touch in the `public` schema, read from the catalogue. Names from
// a request are looked up here and only the catalogue's spelling reaches SQL, quoted.
class SchemaCache
{
public:
    explicit SchemaCache(PgPool &pool)
        : m_pool(pool)
    {
    }
    void reload();
    void invalidate();

    std::optional<Table> table(const std::string &name);
    std::vector<ForeignKey> foreignKeys(); // copies
    std::vector<Function> functions(const std::string &name);

private:
    void ensureLoaded(std::unique_lock<std::mutex> &lock);
    void load();

    PgPool &m_pool;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<std::string, Table> m_tables;
    std::vector<ForeignKey> m_foreignKeys;
    std::multimap<std::string, Function> m_functions;
};

// "name" with embedded quotes doubled.
std::string quoteIdent(const std::string &name);

} // namespace localsupabase
