// Downloads as the hosted application starts them: a PDF made in the page, handed to the web view
// as a blob URL with a proposed name. Each download is reported with its name, URL and bytes, so
// the test can compare the saved file with what the page made.
(function () {
  "use strict";
  function pdfText(label) {
    return "%PDF-1.4\n% stand-in " + label + "\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  }

  function download(name, label) {
    var bytes = pdfText(label);
    var url = URL.createObjectURL(new Blob([bytes], { type: "application/pdf" }));
    var link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    window.__standinReport("download", { name: name, url: url, bytes: bytes });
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
