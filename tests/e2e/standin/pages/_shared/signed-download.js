// Downloads as the hosted application starts them: a PDF made in the page, handed to the web view
// as a blob URL with a proposed name. Each download is reported with its name, URL and bytes, so
// the test can compare the saved file with what the page made.
(function () {
  "use strict";
  function pdfText(label) {
    return "%PDF-1.4\n% stand-in " + label + "\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  }

  // `size`, when given, pads the document to that many bytes; so large a document is reported by
  // its length alone.
  function download(name, label, size) {
    var bytes = pdfText(label);
    if (size) bytes += "0123456789abcdef\n".repeat(Math.ceil((size - bytes.length) / 17)).slice(0, size - bytes.length);
    var url = URL.createObjectURL(new Blob([bytes], { type: "application/pdf" }));
    var link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    window.__standinReport("download", size ? { name: name, url: url, length: bytes.length } : { name: name, url: url, bytes: bytes });
  }
  window.__standinDownload = download;

  // A frame asked to download on its own (?download=NAME) does so once it has loaded.
  var asked = new URLSearchParams(location.search).get("download");
  if (asked) {
    window.addEventListener("load", function () {
      download(asked, "document from " + location.host);
    });
  }
})();
