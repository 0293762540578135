#include "ocr_engine.h"

#include <dlfcn.h>

namespace minglan {

std::unique_ptr<OcrEngine> loadOcrEngine(const char *module, const QString &tessdataDir, QString &error) {
    // Called from the program's own code, so the search takes the program's run path. Never closed:
    // Tesseract's and OpenMP's threads and globals live until the process ends.
    void *handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    auto *create = reinterpret_cast<OcrEngineFactory *>(dlsym(handle, kOcrEngineFactory));
    if (create == nullptr) {
        error = QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    return std::unique_ptr<OcrEngine>(create(tessdataDir));
}

} // namespace minglan
