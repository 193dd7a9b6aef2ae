<?xml version="1.0" encoding="utf-8"?>
<!-- Turns the broker page into HTML in the browser. Links to modules start
     with "./", so that no module name can become a link of another scheme. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>
  <xsl:template match="/page/content/broker">
    <html>
      <head><title>ZebKo Broker : <xsl:value-of select="name"/></title></head>
      <body style="font-family: sans-serif">
        <h1>Broker <xsl:value-of select="name"/></h1>
        <p>Address: <xsl:value-of select="href"/></p>
        <xsl:if test="parentBroker">
          <p>Parent broker: <a href="http://{parentBroker/broker/href}/"><xsl:value-of select="parentBroker/broker/name"/></a></p>
        </xsl:if>
        <xsl:if test="childBrokers">
          <h2>Child brokers</h2>
          <ul><xsl:for-each select="childBrokers/broker">
            <li><a href="http://{href}/"><xsl:value-of select="name"/></a></li>
          </xsl:for-each></ul>
        </xsl:if>
        <h2>Running tasks</h2>
        <ul><xsl:for-each select="tasks/task">
          <li><xsl:value-of select="moduleName"/>.<xsl:value-of select="method/name"/></li>
        </xsl:for-each></ul>
        <h2>Modules</h2>
        <table border="1" cellpadding="4">
          <tr><th>Module</th><th>Description</th></tr>
          <xsl:for-each select="modules/module">
            <tr>
              <td><xsl:choose>
                <xsl:when test="href"><a href="./{href}.xml"><xsl:value-of select="name"/></a></xsl:when>
                <xsl:otherwise><xsl:value-of select="name"/></xsl:otherwise>
              </xsl:choose></td>
              <td><xsl:value-of select="description"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
