// The CSV reader on any text: reading it in slices of any size gives the rows that reading it
// whole gives (the import reads large files between turns of the event loop), and the rows
// written back and read again are the same rows.
#include "core/formats/Csv.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

namespace {

QList<QStringList> rowTexts(const QList<csv::Row> &rows)
{
    QList<QStringList> texts;
    for (const csv::Row &row : rows)
        texts.append(csv::texts(row));
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto slice = input.ConsumeIntegralInRange<qsizetype>(1, 64);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));

    const QList<csv::Row> whole = csv::parse(text);

    csv::Reader reader(text);
    QList<csv::Row> sliced;
    qsizetype position = 0;
    while (!reader.readSome(slice)) {
        if (reader.position() <= position)
            std::abort(); // no progress
        position = reader.position();
        sliced += reader.takeRows();
    }
    sliced += reader.takeRows();
    if (sliced != whole)
        std::abort();

    const QList<QStringList> texts = rowTexts(whole);
    if (rowTexts(csv::parse(csv::writeRows(texts))) != texts)
        std::abort();
    return 0;
}
