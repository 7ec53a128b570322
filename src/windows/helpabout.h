#pragma once

class MainWindow;

void ShowHelpWindow(MainWindow& window);
void ShowAboutWindow(MainWindow& window);
void OpenSiteAvatarPage();
void OpenCommunityForum();
void OpenCacheFolder();
