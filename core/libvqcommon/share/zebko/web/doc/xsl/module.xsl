<?xml version="1.0" encoding="utf-8"?>
<!-- Turns a module page into HTML in the browser. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>
  <xsl:template match="/page">
    <html>
      <head><title><xsl:value-of select="pagetitle"/></title></head>
      <body style="font-family: sans-serif">
        <p>
          <xsl:for-each select="vqcontext/vqpath/vqlink">
            <xsl:choose>
              <xsl:when test="position() = 1"><a href="/"><xsl:value-of select="vqname"/></a></xsl:when>
              <xsl:otherwise> / <a href="./{vqhref}.xml"><xsl:value-of select="vqname"/></a></xsl:otherwise>
            </xsl:choose>
          </xsl:for-each>
          <xsl:if test="vqcontext/vqprevious"> | previous: <a href="./{vqcontext/vqprevious/vqhref}.xml"><xsl:value-of select="vqcontext/vqprevious/vqname"/></a></xsl:if>
          <xsl:if test="vqcontext/vqnext"> | next: <a href="./{vqcontext/vqnext/vqhref}.xml"><xsl:value-of select="vqcontext/vqnext/vqname"/></a></xsl:if>
        </p>
        <xsl:apply-templates select="content/module"/>
      </body>
    </html>
  </xsl:template>
  <xsl:template match="module">
    <h1>Module <xsl:value-of select="name"/></h1>
    <p>Version <xsl:value-of select="version"/>, on broker <xsl:value-of select="parentbroker"/></p>
    <p><xsl:value-of select="description"/></p>
    <xsl:if test="specificpage"><p><a href="./{specificpage}">Own page</a></p></xsl:if>
    <h2>Methods</h2>
    <xsl:for-each select="methods/method">
      <h3><xsl:value-of select="return/type"/><xsl:text> </xsl:text><xsl:value-of select="name"/>(<xsl:for-each select="parameters/parameter"><xsl:if test="position() &gt; 1">, </xsl:if><xsl:value-of select="type"/><xsl:text> </xsl:text><xsl:value-of select="name"/></xsl:for-each>)</h3>
      <p><xsl:value-of select="description"/></p>
      <ul>
        <xsl:for-each select="parameters/parameter">
          <li><xsl:value-of select="name"/>: <xsl:value-of select="description"/></li>
        </xsl:for-each>
        <xsl:if test="return/name"><li>returns <xsl:value-of select="return/name"/>: <xsl:value-of select="return/description"/></li></xsl:if>
      </ul>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
