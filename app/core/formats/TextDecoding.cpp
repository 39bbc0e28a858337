#include "core/formats/TextDecoding.h"

#include "core/support/EventLoopBudget.h"

#include <QStringDecoder>

namespace {

// The end of a slice moved back so that it does not split a multi-byte sequence.
qsizetype sliceEnd(QByteArrayView bytes, qsizetype wanted)
{
    if (wanted >= bytes.size())
        return bytes.size();
    qsizetype end = wanted;
    // Continuation bytes are 10xxxxxx; a sequence is at most four bytes long.
    while (end > wanted - 3 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

QCoro::Task<std::optional<QString>> decodeUtf8(QByteArray bytes)
{
    constexpr qsizetype slice = qsizetype{256} * 1024;
    EventLoopBudget budget;
    QString text;
    text.reserve(bytes.size());
    const QByteArrayView all(bytes);
    qsizetype offset = 0;
    while (offset < all.size()) {
        const qsizetype end = sliceEnd(all, offset + slice);
        // Each slice is decoded on its own, so a sequence cut off by the end is an error too;
        // only the first slice drops a byte-order mark.
        QStringConverter::Flags flags = QStringConverter::Flag::Stateless;
        if (offset > 0)
            flags |= QStringConverter::Flag::ConvertInitialBom;
        QStringDecoder decoder(QStringConverter::Utf8, flags);
        text += decoder.decode(all.sliced(offset, end - offset));
        if (decoder.hasError())
            co_return std::nullopt;
        offset = end;
        if (budget.due())
            co_await budget.pause();
    }
    co_return text;
}
