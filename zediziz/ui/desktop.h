// Opening things outside the program: help pages and the output folder.
// Tests and the screenshot run replace the opener so that nothing starts.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "preview/program.h"

class QWidget;

namespace zd {

using UrlOpener = std::function<void(const QUrl&)>;
// Replaces QDesktopServices::openUrl; an empty function restores it.
void SetUrlOpener(UrlOpener opener);
void OpenUrl(const QUrl& url);

// Help topics: pages in the "help" folder of the data folders (platform/data_paths.h).
inline constexpr const char* kTopicDiskPage = "hmfrusinghmfr.htm";
inline constexpr const char* kTopicFileTypes = "hmfrselectfiletypes.htm";
inline constexpr const char* kTopicFoundData = "hmfrrestoredata.htm";
inline constexpr const char* kTopicSaving = "hmfrsavedatatolocaldisk.htm";
inline constexpr const char* kTopicStart = "index.htm";
void OpenHelp(const char* topic);
// Opens topic on F1 anywhere inside page.
void AddHelpKey(QWidget* page, const char* topic);

// How the shared preview and saving widgets ask the user: through the
// program's message box helper, which tests and the screenshot run answer.
preview::Ask MessageBoxAsk();

}  // namespace zd
