.pragma library

// Every item under `item` (itself excluded) whose objectName is `name`, in drawing order.
function findAll(item, name) {
    let found = []
    for (let i = 0; i < item.children.length; ++i) {
        const child = item.children[i]
        if (child.objectName === name)
            found.push(child)
        found = found.concat(findAll(child, name))
    }
    return found
}

// The items of `items` that are drawn: visible themselves and in every ancestor.
function shown(items) {
    return items.filter(item => item.visible)
}

// A text/uri-list as a file manager sends it.
function uriList(urls) {
    return urls.map(url => url.toString()).join("\r\n") + "\r\n"
}

const transfersPath = "/api/desktop/transfers.php"
const chunkPath = "/api/upload_chunk.php"
const sendCodePath = "/api/desktop/auth_send_otp.php"
const verifyPath = "/api/desktop/auth_verify_otp.php"
