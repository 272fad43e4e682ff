import QtQuick

// A library page's pictures as the host draws them: a cover and a platform icon, each cropped
// to its box with rounded corners by the image provider.
Rectangle {
    width: 120
    height: 60
    color: "white"

    Image {
        objectName: "cover"
        x: 0
        y: 0
        width: 40
        height: 40
        source: "image://covers/40x40r10/" + coverPath
    }

    Image {
        objectName: "icon"
        x: 60
        y: 0
        width: 32
        height: 32
        source: "image://covers/32x32r8/" + iconPath
    }
}
