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

  // Every box is read first, in one layout of the page, and the lines are
  // written afterwards: a line appended between two reads would have the
  // browser lay the whole page out again for the next one.
  function drawConnectors() {
    var notesById = {};
    var allNotes = document.querySelectorAll('aside.margin-note[data-note]');
    for (var i = 0; i < allNotes.length; i++) {
      var key = allNotes[i].getAttribute('data-note');
      (notesById[key] || (notesById[key] = [])).push(allNotes[i]);
    }
    var lines = [];
    var anchors = document.querySelectorAll('.margin-anchor[data-note]');
    for (var j = 0; j < anchors.length; j++) {
      var anchor = anchors[j];
      var wrap = anchor.closest('.passage-wrap');
      if (!wrap) { continue; }
      // The first note of the anchor's own passage with its id.
      var note = null;
      var candidates = notesById[anchor.getAttribute('data-note')] || [];
      for (var k = 0; k < candidates.length; k++) {
        if (candidates[k].closest('.passage-wrap') === wrap) { note = candidates[k]; break; }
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
      lines.push({ wrap: wrap, top: Math.round(y), left: Math.round(start), width: Math.round(end - start) });
    }
    var old = document.querySelectorAll('.margin-connector');
    for (var m = 0; m < old.length; m++) { old[m].parentNode.removeChild(old[m]); }
    for (var l = 0; l < lines.length; l++) {
      var line = document.createElement('div');
      line.className = 'margin-connector';
      line.style.top = lines[l].top + 'px';
      line.style.left = lines[l].left + 'px';
      line.style.width = lines[l].width + 'px';
      lines[l].wrap.appendChild(line);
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

  // The lines follow every change of layout: a box that holds text or
  // notes changing its size (a type size step, a view shown, a window
  // resized, a web font arrived) or a picture loading late. The observer
  // reports once a frame, after layout and before paint, so the lines are
  // drawn once for all the changes of that frame and never stand a frame
  // where they were. The lines themselves are placed absolutely and change
  // no observed size.
  if (typeof window.ResizeObserver === 'function') {
    var observer = new ResizeObserver(function () { drawConnectors(); });
    var observed = document.querySelectorAll('.doc-body, .passage-wrap, .margin-notes, .page-wrap img');
    for (var o = 0; o < observed.length; o++) { observer.observe(observed[o]); }
  } else {
    var resizeTimer = null;
    window.addEventListener('resize', function () {
      if (resizeTimer) { clearTimeout(resizeTimer); }
      resizeTimer = setTimeout(drawConnectors, 150);
    });
    // A picture that loads moves what lies beside and below it.
    document.addEventListener('load', function (event) {
      if (event.target && event.target.tagName === 'IMG') { setTimeout(drawConnectors, 0); }
    }, true);
  }
})();
