#include "helpabout.h"

#include "windows/mainwindow.h"

void ShowHelpWindow(MainWindow&) {}
void ShowAboutWindow(MainWindow&) {}
void OpenSiteAvatarPage() {}
void OpenCommunityForum() {}
void OpenCacheFolder() {}
