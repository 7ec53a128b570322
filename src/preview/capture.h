#pragma once

// Capture and delete of a record's cached preview image through the image
// action button 按钮3.

class MainWindow;

// Any click of 按钮3: capture ("保存图片") or delete ("删除图片").
void OnImageActionButton(MainWindow& window);
