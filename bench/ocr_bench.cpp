// Text recognition of one image with the host's recognizer, with the channel's default hints
// (chi_sim+chi_tra+eng): the image the host tests draw, and page 3 of shared-mime-info-spec.pdf
// rendered at 200 dpi. "cold" is the first page of a new recognizer (language data loaded on the
// way); the timed loop runs with the data loaded. bench/compare_tesseract.sh runs the tesseract
// program on the same images in the same run.
//
// The images (and the text recognised in them, "<name>.ours.txt") go to $PAGORA_BENCH_OCR_DIR when
// it is set.
//
//   pagora_bench --benchmark_filter=Ocr
#include "native_ocr_channel.h"
#include "ocr_samples.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using minglan::NativeOcrChannel;
using minglan::OcrEngine;

namespace {

const QString kMimePdf = QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf");

QString outputDir() {
    static QTemporaryDir scratch;
    const QString dir = qEnvironmentVariable("PAGORA_BENCH_OCR_DIR");
    return dir.isEmpty() ? scratch.path() : dir;
}

// The recognised text, or the error's code and message.
QString recognizeOnce(OcrEngine &engine, const QString &path, const QStringList &languages) {
    const minglan::OcrOutcome outcome = engine.recognize(path, languages).result();
    if (const auto *error = std::get_if<pagora::ChannelError>(&outcome)) {
        return error->code + QStringLiteral(": ") + error->message;
    }
    return NativeOcrChannel::reply(std::get<minglan::OcrPage>(outcome))
        .value(QStringLiteral("text"))
        .toString();
}

void benchmarkImage(benchmark::State &state, const QImage &image, const QString &name) {
    if (image.isNull()) {
        state.SkipWithError("the image is missing (is shared-mime-info installed?)");
        return;
    }
    const QString path = QDir(outputDir()).filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        state.SkipWithError("cannot write the image");
        return;
    }
    NativeOcrChannel channel;
    OcrEngine *engine = channel.engine();
    if (engine == nullptr) {
        state.SkipWithError("the OCR engine's module cannot be loaded");
        return;
    }
    // No hints given: the channel's default languages.
    const QStringList languages = channel.tesseractLanguages({{QStringLiteral("absolutePath"), path}});

    QElapsedTimer cold;
    cold.start();
    const QString text = recognizeOnce(*engine, path, languages);
    const double coldMs = double(cold.nsecsElapsed()) / 1e6;
    QFile out(QDir(outputDir()).filePath(name + QStringLiteral(".ours.txt")));
    if (out.open(QIODevice::WriteOnly)) {
        out.write(text.toUtf8());
    }
    // Both workers load their data before the timing starts.
    auto first = engine->recognize(path, languages);
    auto second = engine->recognize(path, languages);
    first.waitForFinished();
    second.waitForFinished();

    for (auto _ : state) {
        benchmark::DoNotOptimize(recognizeOnce(*engine, path, languages));
    }
    state.counters["cold_ms"] = coldMs;
    state.counters["chars"] = double(text.size());
    state.SetLabel(languages.join(QLatin1Char('+')).toStdString());
}

void BM_OcrDrawnImage(benchmark::State &state) {
    benchmarkImage(state, pagora::test::drawOcrSample().image, QStringLiteral("drawn"));
}
BENCHMARK(BM_OcrDrawnImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OcrMimePdfPage3(benchmark::State &state) {
    const QImage page =
        QFileInfo::exists(kMimePdf) ? pagora::test::renderPdfPage(kMimePdf, 2, 200) : QImage();
    benchmarkImage(state, page, QStringLiteral("mime-pdf-page3"));
}
BENCHMARK(BM_OcrMimePdfPage3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
