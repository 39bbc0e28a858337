/*
 * Reads tables, columns, unique keys, foreign keys and functions of the `public` schema from the
 * PostgreSQL catalogue into memory and answers lookups from that copy. The lookups take the mutex,
 * load on first use or after invalidate(), and return copies, so a caller's result outlives a
 * later reload. load() fills local containers over one connection and moves them into the members
 * only at the end, so a query that throws leaves the previous contents in place. It relies on its
 * caller to hold the mutex.
 */
#include "SchemaCache.h"

#include <sstream>

namespace localsupabase {

std::string quoteIdent(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        // Doubling keeps an embedded quote from ending the identifier: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

// The comparison is exact, case included. The pointer leads into this Table's own vector, so it is
// valid only while that Table lives and its columns do not change.
const Column *Table::column(const std::string &columnName) const
{
    for (const auto &c : columns)
        if (c.name == columnName)
            return &c;
    return nullptr;
}

namespace {
// Parses a PostgreSQL array text of simple items ({a,b} or {"a b",c}).
std::vector<std::string> parseArray(const std::string &text)
{
    std::vector<std::string> items;
    if (text.size() < 2)
        return items;
    std::string current;
    bool quoted = false, inItem = false;
    // The bounds leave out the outer braces, so {a,"b,c"} gives the two items a and b,c.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A backslash makes the next character literal, so \" does not end the quoted part.
            // The bound keeps the closing brace from being taken as that character.
            if (c == '\\' && i + 2 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            quoted = true;
            // Set even when nothing follows inside the quotes: {""} gives one empty item, {} gives
            // none.
            inItem = true;
        } else if (c == ',') {
            items.push_back(current);
            current.clear();
            inItem = false;
        } else {
            current += c;
            inItem = true;
        }
    }
    // The last item has no comma after it. Once a comma was seen there is always one more item,
    // even an empty one.
    if (inItem || !items.empty())
        items.push_back(current);
    return items;
}
} // namespace

void SchemaCache::invalidate()
{
    // Only the flag changes; the next lookup does the loading and meets its errors.
    std::lock_guard lock(m_mutex);
    m_loaded = false;
}

void SchemaCache::reload()
{
    std::unique_lock lock(m_mutex);
    load();
}

// The unnamed lock parameter is the caller's evidence that it holds m_mutex. Checking and loading
// under one lock makes concurrent first callers wait for a single load.
void SchemaCache::ensureLoaded(std::unique_lock<std::mutex> &)
{
    if (!m_loaded)
        load();
}

void SchemaCache::load()
{
    auto connection = m_pool.acquire();
    std::map<std::string, Table> tables;
    // Columns and indexes refer to their relation by oid, while m_tables is keyed by name.
    std::map<std::string, std::string> tableByOid;
    auto relations = connection->exec(
        "select c.oid::text, c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')");
    for (int i = 0; i < relations.rows(); ++i) {
        tableByOid[relations.value(i, 0)] = relations.value(i, 1);
        tables[relations.value(i, 1)].name = relations.value(i, 1);
    }
    // Positive attnum leaves out system columns, and dropped columns keep a catalogue row that has
    // to be skipped.
    auto columns = connection->exec(
        "select a.attrelid::text, a.attname, a.atttypid::text from pg_attribute a "
        "join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace "
        "where n.nspname = 'public' and a.attnum > 0 and not a.attisdropped order by a.attrelid, a.attnum");
    for (int i = 0; i < columns.rows(); ++i) {
        auto owner = tableByOid.find(columns.value(i, 0));
        // The column query does not filter on relkind, so it also returns the attributes of
        // indexes and composite types; their oids are not in the map.
        if (owner != tableByOid.end())
            tables[owner->second].columns.push_back(
                {columns.value(i, 1), static_cast<unsigned>(std::stoul(columns.value(i, 2)))});
    }
    // Unique indexes without predicate or expressions are the possible conflict targets.
    auto indexes = connection->exec(
        "select i.indrelid::text, i.indisprimary, array(select a.attname from unnest(i.indkey) with "
        "ordinality k(num, ord) "
        "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.num order by k.ord)::text "
        "from pg_index i join pg_class c on c.oid = i.indrelid join pg_namespace n on n.oid = c.relnamespace "
        "where n.nspname = 'public' and i.indisunique and i.indpred is null and i.indexprs is null");
    for (int i = 0; i < indexes.rows(); ++i) {
        auto owner = tableByOid.find(indexes.value(i, 0));
        if (owner == tableByOid.end())
            continue;
        auto key = parseArray(indexes.value(i, 2));
        auto &table = tables[owner->second];
        // Copied, because the same key is moved into uniqueKeys just below.
        if (indexes.value(i, 1) == "t")
            table.primaryKey = key;
        table.uniqueKeys.push_back(std::move(key));
    }
    std::vector<ForeignKey> foreignKeys;
    // Both arrays are ordered by their position in the constraint, so columns[i] pairs with
    // referencedColumns[i]. A key that leads to another schema is left out.
    auto constraints = connection->exec(
        "select src.relname, dst.relname, "
        "array(select a.attname from unnest(c.conkey) with ordinality k(num, ord) join pg_attribute a "
        "on a.attrelid = c.conrelid and a.attnum = k.num order by k.ord)::text, "
        "array(select a.attname from unnest(c.confkey) with ordinality k(num, ord) join pg_attribute a "
        "on a.attrelid = c.confrelid and a.attnum = k.num order by k.ord)::text "
        "from pg_constraint c join pg_class src on src.oid = c.conrelid join pg_class dst on dst.oid = "
        "c.confrelid "
        "join pg_namespace sn on sn.oid = src.relnamespace join pg_namespace dn on dn.oid = dst.relnamespace "
        "where c.contype = 'f' and sn.nspname = 'public' and dn.nspname = 'public'");
    foreignKeys.reserve(static_cast<std::size_t>(constraints.rows()));
    for (int i = 0; i < constraints.rows(); ++i)
        foreignKeys.push_back({constraints.value(i, 0), parseArray(constraints.value(i, 2)),
                               constraints.value(i, 1), parseArray(constraints.value(i, 3))});

    std::multimap<std::string, Function> functions;
    // prokind 'f' leaves out procedures, aggregates and window functions. An INOUT argument (mode
    // b) counts both as an input and as a result column.
    auto procs = connection->exec(
        "select p.proname, p.proretset, p.prorettype = 'void'::regtype, "
        "t.typtype = 'c' or (p.prorettype = 'record'::regtype), p.provolatile in ('s', 'i'), "
        "p.pronargdefaults, "
        "coalesce(array(select coalesce(p.proargnames[k.ord], '') from unnest(coalesce(p.proallargtypes, "
        "p.proargtypes::oid[])) "
        "with ordinality k(typ, ord) where p.proargmodes is null or p.proargmodes[k.ord] in ('i', 'b') order "
        "by k.ord)::text, '{}'), "
        "array(select k.typ from unnest(p.proargtypes::oid[]) with ordinality k(typ, ord) order by "
        "k.ord)::text, "
        "array(select ty.typcategory from unnest(p.proargtypes::oid[]) with ordinality k(typ, ord) "
        "join pg_type ty on ty.oid = k.typ order by k.ord)::text, "
        "coalesce(array(select p.proargnames[k.ord] from unnest(p.proallargtypes) with ordinality k(typ, "
        "ord) "
        "where p.proargmodes[k.ord] in ('t', 'o', 'b') order by k.ord)::text, '{}') "
        "from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type t on t.oid = p.prorettype "
        "where n.nspname = 'public' and p.prokind = 'f'");
    for (int i = 0; i < procs.rows(); ++i) {
        Function f;
        f.name = procs.value(i, 0);
        f.returnsSet = procs.value(i, 1) == "t";
        f.returnsVoid = procs.value(i, 2) == "t";
        f.returnsComposite = procs.value(i, 3) == "t";
        f.readOnly = procs.value(i, 4) == "t";
        f.defaultCount = std::stoi(procs.value(i, 5));
        f.argNames = parseArray(procs.value(i, 6));
        for (const auto &oid : parseArray(procs.value(i, 7)))
            f.argTypes.push_back(static_cast<unsigned>(std::stoul(oid)));
        // X is PostgreSQL's category for unknown types.
        for (const auto &category : parseArray(procs.value(i, 8)))
            f.argCategories.push_back(category.empty() ? 'X' : category[0]);
        f.resultColumns = parseArray(procs.value(i, 9));
        if (f.argNames.size() != f.argTypes.size())
            continue; // unnamed arguments cannot be called with named parameters
        // The map's pair builds its key before its value, so the name is copied before f is moved
        // from. Overloads share a name, hence the multimap.
        functions.emplace(f.name, std::move(f));
    }
    // No query runs from here on. If one threw earlier after an invalidate(), m_loaded is still
    // false and the next lookup tries again.
    m_tables = std::move(tables);
    m_foreignKeys = std::move(foreignKeys);
    m_functions = std::move(functions);
    m_loaded = true;
}

std::optional<Table> SchemaCache::table(const std::string &name)
{
    std::unique_lock lock(m_mutex);
    ensureLoaded(lock);
    auto found = m_tables.find(name);
    if (found == m_tables.end())
        return std::nullopt;
    return found->second;
}

std::vector<ForeignKey> SchemaCache::foreignKeys()
{
    std::unique_lock lock(m_mutex);
    ensureLoaded(lock);
    return m_foreignKeys;
}

// Gives every overload of the name, or an empty vector when there is none.
std::vector<Function> SchemaCache::functions(const std::string &name)
{
    std::unique_lock lock(m_mutex);
    ensureLoaded(lock);
    std::vector<Function> out;
    auto range = m_functions.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
    return out;
}

} // namespace localsupabase
