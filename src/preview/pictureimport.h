#pragma once

class MainWindow;

// 按钮6 "本地图片": converts a chosen picture file into the record's cached image.
void ImportLocalPicture(MainWindow& window);
