#pragma once

class MainWindow;
class QString;

// 按钮6 "本地图片": converts a chosen picture file into the record's cached image.
void ImportLocalPicture(MainWindow& window);
// The same from the conversion on, for a picture file already chosen (a
// file dropped on the preview panel).
void ImportPictureFile(MainWindow& window, const QString& source);
