#pragma once

#include "core/services/CrmService.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>

struct AppContext;

// The CRM ingest and CSV import done the plain way, one request per line or row, for the
// organisation active in `context`: the reference the batched runs of CrmService must agree
// with (the same contacts, job records, log lines, diagnostics and results), and the baseline
// of the import benchmark.
namespace crmreference {

// A lookup and a write per bin line.
QCoro::Task<Result<IngestResult>> ingestJsonlFilesLineByLine(AppContext *context, QList<PickedFile> files,
                                                             ProgressCallback progress = {});

// One insert per CSV row, each recorded in the import's job; a failing insert ends the import,
// as the service's own does.
QCoro::Task<Result<>> importCsvTextRowByRow(AppContext *context, QString text,
                                            ProgressCallback progress = {});

} // namespace crmreference
