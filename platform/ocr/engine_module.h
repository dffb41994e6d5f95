#pragma once
// The boundary between trel-ax and its text recognition engine, a module loaded on the first
// recognition: the engine's libraries would otherwise be loaded by every start of the program.
// Plain C only: the program carries its own C++ runtime, the module uses the system's, so no C++
// object may cross.

#include <stddef.h>

extern "C" {

// Bumped whenever a function below or the JSON they exchange changes.
#define TREL_OCR_ENGINE_ABI 3

// The module's file name; it sits beside the program that loads it.
#define TREL_OCR_ENGINE_FILE "trel-ocr-engine.so"

// int trel_ocr_engine_abi(void): the TREL_OCR_ENGINE_ABI the module was built with.
#define TREL_OCR_ENGINE_ABI_SYMBOL "trel_ocr_engine_abi"
typedef int (*TrelOcrEngineAbiFn)(void);

// char* trel_ocr_recognize(const unsigned char* png, size_t size, const char* request):
// recognises the lines of text of one PNG image. `request` is a JSON object:
//   {"level": 0 accurate | 1 fast, "usesLanguageCorrection": bool, "languages": ["en-US", ...],
//    "minimumTextHeight": fraction of the image height (lines lower than that are dropped)}
// The answer is a JSON text, either
//   {"observations": [{"candidates": [{"string": s, "confidence": 0..1,
//                                      "ranges": [[location, length, x, y, width, height], ...]},
//                                     ...],
//                      "box": [x, y, width, height]}, ...]}    (normalised, origin bottom left)
// where "ranges" are the characters' boxes, located in the string in UTF-16 units.
// or {"error": {"call": s, "message": s}}. The caller frees it with trel_ocr_free. NULL only when
// memory ran out. Any thread; calls may overlap.
// `cancel`, when not NULL, is read while the engine works: once it holds a non-zero value the
// engine stops and answers {"error": {"call": "recognize", "message": "cancelled",
// "cancelled": true}}. The caller keeps it alive until the call returns.
#define TREL_OCR_RECOGNIZE_SYMBOL "trel_ocr_recognize"
typedef char* (*TrelOcrRecognizeFn)(const unsigned char* png, size_t size, const char* request,
                                    const int* cancel);

// char* trel_ocr_languages(void): the languages the engine has data for, as language tags:
// {"languages": ["en-US", ...]} or {"error": {...}}; freed with trel_ocr_free.
#define TREL_OCR_LANGUAGES_SYMBOL "trel_ocr_languages"
typedef char* (*TrelOcrLanguagesFn)(void);

// void trel_ocr_free(char* answer)
#define TREL_OCR_FREE_SYMBOL "trel_ocr_free"
typedef void (*TrelOcrFreeFn)(char* answer);
}
