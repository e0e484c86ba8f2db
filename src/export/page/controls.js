(function () {
  'use strict';
  var root = document.documentElement;

  function store(key, value) {
    try { localStorage.setItem(key, value); } catch (e) { /* storage may be off for files */ }
  }
  function stored(key) {
    try { return localStorage.getItem(key); } catch (e) { return null; }
  }

  // Font size.
  var slider = document.getElementById('fontSize');
  if (slider) {
    var size = parseFloat(stored('vellumark-fs'));
    slider.value = isFinite(size) && size > 0 ? size : 17;
    slider.addEventListener('input', function () {
      root.style.setProperty('--fs-base', slider.value + 'px');
      store('vellumark-fs', slider.value);
      setTimeout(drawConnectors, 50);
    });
  }

  window.switchView = function (view) {
    root.setAttribute('data-view', view === 'notes' ? 'notes' : 'transcript');
    setTimeout(drawConnectors, 50);
  };

  window.toggleTheme = function () {
    var next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    root.setAttribute('data-theme', next);
    store('vellumark-theme', next);
    setTimeout(drawConnectors, 280);
  };

  // Lightbox.
  var lightbox = document.getElementById('lightbox');
  var lbImg = document.getElementById('lbImg');
  var lbFull = document.getElementById('lbFullsize');

  function fitImage() {
    var w = lbImg.naturalWidth, h = lbImg.naturalHeight;
    if (!w || !h) { return; }
    var scale = Math.min(1, (window.innerWidth - 64) / w, 0.9 * window.innerHeight / h);
    lbImg.style.width = Math.round(w * scale) + 'px';
    lbImg.style.height = 'auto';
    lbImg.style.maxWidth = '100%';
    lbImg.style.maxHeight = '90vh';
  }

  window.openLightbox = function (img) {
    if (!img || !lightbox) { return; }
    lbImg.style.width = '';
    lbImg.style.height = '';
    lbImg.style.maxWidth = '';
    lbImg.style.maxHeight = '';
    lbImg.onload = fitImage;
    lbImg.src = img.getAttribute('src');
    lbImg.alt = img.getAttribute('alt') || '';
    lbFull.href = img.getAttribute('src');
    lightbox.classList.add('open');
    document.body.style.overflow = 'hidden';
    if (lbImg.complete) { fitImage(); }
  };

  window.closeLightbox = function () {
    if (!lightbox) { return; }
    lightbox.classList.remove('open');
    // Closed, the link leads nowhere.
    lbFull.removeAttribute('href');
    document.body.style.overflow = '';
  };

  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') { window.closeLightbox(); }
  });

  // Connector lines from margin anchors to their notes, only while the
  // notes sit in the gutters.
  function inGutter(column) {
    if (!column) { return false; }
    var position = window.getComputedStyle(column).position;
    return position === 'absolute';
  }

  function drawConnectors() {
    var old = document.querySelectorAll('.margin-connector');
    for (var i = 0; i < old.length; i++) { old[i].parentNode.removeChild(old[i]); }
    var anchors = document.querySelectorAll('.margin-anchor[data-note]');
    for (var j = 0; j < anchors.length; j++) {
      var anchor = anchors[j];
      var id = anchor.getAttribute('data-note');
      var wrap = anchor.closest('.passage-wrap');
      if (!wrap) { continue; }
      var note = null;
      var notes = wrap.querySelectorAll('aside.margin-note');
      for (var k = 0; k < notes.length; k++) {
        if (notes[k].getAttribute('data-note') === id) { note = notes[k]; break; }
      }
      if (!note) { continue; }
      var column = note.parentNode;
      if (!inGutter(column) || wrap.offsetParent === null) { continue; }
      var base = wrap.getBoundingClientRect();
      var a = anchor.getBoundingClientRect();
      var n = note.getBoundingClientRect();
      var y = a.bottom - base.top;
      if (a.bottom < n.top || a.bottom > n.bottom) { y = (n.top + n.bottom) / 2 - base.top; }
      var right = column.classList.contains('margin-notes--right');
      var notesView = wrap.closest('#view-notes') !== null;
      var start, end;
      if (right && !notesView) {
        start = a.right - base.left; end = n.left - base.left;
      } else {
        start = n.right - base.left; end = a.left - base.left;
      }
      if (end <= start + 4) { continue; }
      var line = document.createElement('div');
      line.className = 'margin-connector';
      line.style.top = Math.round(y) + 'px';
      line.style.left = Math.round(start) + 'px';
      line.style.width = Math.round(end - start) + 'px';
      wrap.appendChild(line);
    }
  }
  window.drawConnectors = drawConnectors;

  // Drawn soon after the start in the fallback fonts, since a font host
  // that never answers holds the fonts' readiness for as long as the
  // browser waits; drawn again once the web fonts have moved the text.
  setTimeout(drawConnectors, 300);
  if (document.fonts && document.fonts.ready) {
    document.fonts.ready.then(drawConnectors, drawConnectors);
  }
  var resizeTimer = null;
  window.addEventListener('resize', function () {
    if (resizeTimer) { clearTimeout(resizeTimer); }
    resizeTimer = setTimeout(drawConnectors, 150);
  });
})();
