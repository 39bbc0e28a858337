#pragma once

#include "core/formats/JsonText.h"

#include <QList>

// One page of a keyset read, as the backend answered it.
struct KeysetPage
{
    QList<RowMap> rows;
    // The page's last row as read: the next page continues after it. Null for an empty page.
    Json last;
    // A full page: there may be more.
    bool more = false;

    // The page of `rows` (a backend answer) read with at most `limit` rows.
    static KeysetPage fromRows(const Json &rows, int limit)
    {
        KeysetPage page;
        page.rows = rowList(rows);
        if (!page.rows.isEmpty())
            page.last = page.rows.constLast();
        page.more = page.rows.size() >= limit;
        return page;
    }
};
